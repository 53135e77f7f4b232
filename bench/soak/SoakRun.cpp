/*
 * Sequences one soak run. It starts the center and records its descriptor count, then starts every
 * actor at a staggered time. It runs the reactor in slices until the end time or the center's
 * death. It then makes all actors leave, polls until the descriptor count falls back, stops the
 * center and prints the report. Failures collect in checks_, which decide the exit status.
 */
#include "soak/SoakRun.h"

#include <sys/resource.h>

#include <cstdio>

#include "common/Stopwatch.h"
#include "common/TextTable.h"

namespace soak {

namespace {
// Services fit one SERVICE_LIST_REPLY (200 entries): at most 100 nodes offer up to 2 each.
constexpr int kOfferingNodes = 100;
constexpr double kLeaveSeconds = 10;
constexpr double kPollSeconds = 0.1;
// A directory change costs one packet at every node, and a node is sent 50 packets a second.
constexpr double kChangesPerSecondWarning = 30;

void raiseDescriptorLimit() {
  rlimit limit{};
  // Raises the soft descriptor limit to the hard limit; if this fails, the run goes on.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}
}  // namespace

SoakRun::SoakRun(const Options& options)
    : options_(options), startedAt_(bench::nowSeconds()), checks_(startedAt_), random_(options.seed) {}

SoakRun::~SoakRun() {
  // Clears nodes, then pairs, then junk senders, the reverse of the order their member
  // declarations would give.
  nodes_.clear();
  pairs_.clear();
  garbage_.clear();
}

int SoakRun::run() {
  raiseDescriptorLimit();
  // Exit status 2 means the center never started; 1 means a check failed.
  if (!startCenter()) return 2;
  double rampSeconds = startActors();
  runSteady(bench::nowSeconds() + rampSeconds + options_.seconds);
  leaveAndCheckDescriptors();
  stopCenter();
  report();
  return checks_.failures() == 0 ? 0 : 1;
}

bool SoakRun::startCenter() {
  std::string error;
  if (!center_.start(options_.center, options_.centerCpu, error)) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return false;
  }
  // The context is built only now because it needs the center's node port.
  context_ = std::make_unique<Context>(Context{reactor_, checks_, names_, random_, options_, center_.nodePort()});
  reactor_.runUntil(bench::nowSeconds() + 0.2);  // let it settle before counting its descriptors
  baselineDescriptors_ = openDescriptors(center_.pid());
  watch_ = std::make_unique<CenterWatch>(reactor_, center_.pid(), startedAt_, options_.sampleSeconds);
  watch_->sampleNow();
  return true;
}

double SoakRun::startActors() {
  // At 20 joins a second the gap is 0.05 s; each pair takes two gaps, so 10 pairs use 1 s before
  // the first churning node starts.
  double gap = 1.0 / options_.joinsPerSecond;
  double at = 0;
  for (int i = 0; i < options_.pairs; ++i, at += 2 * gap) {
    pairs_.push_back(std::make_unique<SessionPair>(*context_, i));
    pairs_.back()->start(at);
  }
  for (int i = 0; i < options_.nodes; ++i, at += gap) {
    nodes_.push_back(std::make_unique<ChurnNode>(*context_, i, i < kOfferingNodes));
    nodes_.back()->start(at);
  }
  for (int i = 0; i < options_.garbage; ++i) {
    garbage_.push_back(std::make_unique<GarbageSender>(*context_));
    garbage_.back()->start(at + random_.uniform(0, 1));
  }
  // For example, 500 nodes at actionSeconds 10 give 500 / 10 × 0.7 = 35 a second, which triggers
  // the warning.
  double changes = options_.nodes / options_.actionSeconds * 0.7;
  if (changes > kChangesPerSecondWarning) {
    std::fprintf(stderr, "soak: about %.0f directory changes a second; nodes will lose packets above %.0f\n", changes,
                 kChangesPerSecondWarning);
  }
  // The ramp length: the steady period of options_.seconds is counted from the last node's start.
  return at;
}

void SoakRun::runSteady(double until) {
  while (bench::nowSeconds() < until && watch_->alive()) {
    // Runs in slices of sampleSeconds so that the center's liveness is checked between them.
    reactor_.runUntil(std::min(until, bench::nowSeconds() + options_.sampleSeconds));
  }
  if (!watch_->alive()) checks_.fail("center died", center_.output());
}

void SoakRun::leaveAndCheckDescriptors() {
  for (auto& pair : pairs_) pair->stop();
  for (auto& node : nodes_) node->stop();
  for (auto& sender : garbage_) sender->stop();
  bench::Deadline deadline(kLeaveSeconds);
  while (!deadline.expired() && watch_->alive()) {
    reactor_.runUntil(bench::nowSeconds() + kPollSeconds);
    leftDescriptors_ = openDescriptors(center_.pid());
    // Returns as soon as the count is back to the baseline. The check fails after kLeaveSeconds,
    // or at once if the center has died.
    if (leftDescriptors_ <= baselineDescriptors_) return;
  }
  checks_.fail("session or node left behind",
               "the center holds " + std::to_string(leftDescriptors_) + " descriptors " +
                   bench::fixed(kLeaveSeconds, 0) + " s after every node left, " +
                   std::to_string(baselineDescriptors_) + " before the first came");
}

void SoakRun::stopCenter() {
  watch_->sampleNow();
  // A dead center is not stopped and its exit status is not checked.
  if (!watch_->alive()) return;
  int status = center_.stop();
  if (status != 0) {
    checks_.fail("center did not stop cleanly", "exit status " + std::to_string(status) + "; " + center_.output());
  }
}

void SoakRun::report() {
  std::printf("\nsoak: %d churning nodes, %d session pairs, %d junk senders, %.0f s after %.0f joins a second\n\n",
              options_.nodes, options_.pairs, options_.garbage, options_.seconds, options_.joinsPerSecond);
  checks_.printDone(stdout);
  std::printf("\ncenter over time (descriptors before the first node: %d, after the last left: %d)\n\n",
              baselineDescriptors_, leftDescriptors_);
  watch_->print(stdout, 15);
  std::printf("\n");
  checks_.printFailures(stdout);
}

}  // namespace soak
