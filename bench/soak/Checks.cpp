/*
 * Keeps counts of what the nodes did, the count, total and worst time of each timed thing, and
 * failed checks grouped by kind. Every failure is counted, but only the first five of each kind
 * keep their detail, stamped with the time since the run began. The print methods lay these maps
 * out as tables in key order.
 */
#include "soak/Checks.h"

#include <algorithm>

#include "common/Stopwatch.h"
#include "common/TextTable.h"

namespace soak {

namespace {
constexpr std::size_t kSamplesPerKind = 5;
}

void Checks::fail(const std::string& kind, const std::string& detail) {
  ++failures_;
  Kind& entry = failed_[kind];
  ++entry.count;
  if (entry.samples.size() < kSamplesPerKind) {
    // Example detail: "t=12.3s node-7 waited 10 s".
    entry.samples.push_back("t=" + bench::fixed(bench::nowSeconds() - startedAt_, 1) + "s " + detail);
  }
}

void Checks::timed(const std::string& what, double seconds) {
  Timing& timing = timings_[what];
  ++timing.count;
  timing.total += seconds;
  timing.worst = std::max(timing.worst, seconds);
}

long long Checks::done(const std::string& action) const {
  auto it = done_.find(action);
  return it == done_.end() ? 0 : it->second;
}

void Checks::printDone(std::FILE* out) const {
  bench::TextTable table({"what the nodes did", "count"});
  for (const auto& [action, amount] : done_) table.addRow({action, std::to_string(amount)});
  table.print(out);
  if (timings_.empty()) return;
  std::fprintf(out, "\n");
  bench::TextTable times({"how long it took", "count", "mean s", "worst s"});
  for (const auto& [what, t] : timings_) {
    // t.count is at least 1, because entries are only ever made by timed().
    times.addRow({what, std::to_string(t.count), bench::fixed(t.total / static_cast<double>(t.count), 3),
                  bench::fixed(t.worst, 3)});
  }
  times.print(out);
}

void Checks::printFailures(std::FILE* out) const {
  if (failed_.empty()) {
    std::fprintf(out, "failed checks: none\n");
    return;
  }
  std::fprintf(out, "failed checks: %lld\n", failures_);
  for (const auto& [kind, entry] : failed_) {
    std::fprintf(out, "  %s: %lld\n", kind.c_str(), entry.count);
    for (const std::string& sample : entry.samples) std::fprintf(out, "      %s\n", sample.c_str());
  }
}

}  // namespace soak
