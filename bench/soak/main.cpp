// soak: hundreds of nodes come and go, a hundred sessions relay checked bytes, nodes vanish mid-session,
// slow readers and junk senders join in, against the real center for a bounded time. Reports what the
// nodes did, every check that failed and the center's memory over time; exits 1 on any failed check.
// With --ceilings it measures instead what the center holds per node and per session.
#include <cstdio>

#include "common/Flags.h"
#include "soak/Ceilings.h"
#include "soak/SoakRun.h"

using namespace soak;

namespace {

const char* kUsage =
    "usage: soak CENTER_BINARY [--seconds 60] [--nodes 300] [--pairs 100] [--garbage 8]\n"
    "            [--action-seconds 15] [--joins-per-second 25] [--max-payload-kb 2048] [--slow-share 0.2]\n"
    "            [--vanish-share 0.1] [--reply-seconds 15] [--close-seconds 10] [--sample-seconds 1]\n"
    "            [--center-cpu -1] [--seed 1]\n";

bool parse(int argc, char** argv, Options& options) {
  bench::Flags flags(argc, argv,
                     {"seconds", "nodes", "pairs", "garbage", "action-seconds", "joins-per-second", "max-payload-kb",
                      "slow-share", "vanish-share", "reply-seconds", "close-seconds", "sample-seconds", "center-cpu",
                      "seed", "ceilings", "flooded"});
  if (!flags.ok() || flags.positional().size() != 1) {
    std::fprintf(stderr, "soak: %s\n%s", flags.ok() ? "missing CENTER_BINARY" : flags.error().c_str(), kUsage);
    return false;
  }
  options.center = flags.positional()[0];
  options.seconds = flags.real("seconds", options.seconds);
  options.nodes = static_cast<int>(flags.integer("nodes", options.nodes));
  options.pairs = static_cast<int>(flags.integer("pairs", options.pairs));
  options.garbage = static_cast<int>(flags.integer("garbage", options.garbage));
  options.actionSeconds = flags.real("action-seconds", options.actionSeconds);
  options.joinsPerSecond = flags.real("joins-per-second", options.joinsPerSecond);
  options.maxPayloadKb = static_cast<int>(flags.integer("max-payload-kb", options.maxPayloadKb));
  options.slowShare = flags.real("slow-share", options.slowShare);
  options.vanishShare = flags.real("vanish-share", options.vanishShare);
  options.replySeconds = flags.real("reply-seconds", options.replySeconds);
  options.closeSeconds = flags.real("close-seconds", options.closeSeconds);
  options.sampleSeconds = flags.real("sample-seconds", options.sampleSeconds);
  options.centerCpu = static_cast<int>(flags.integer("center-cpu", options.centerCpu));
  options.seed = static_cast<std::uint64_t>(flags.integer("seed", 1));
  options.ceilings = flags.integer("ceilings", 0) != 0;
  options.flooded = static_cast<int>(flags.integer("flooded", options.flooded));
  bool sane = options.seconds >= 0 && options.joinsPerSecond > 0 && options.actionSeconds > 0 &&
              options.maxPayloadKb > 0 && options.sampleSeconds > 0;
  if (!sane) std::fprintf(stderr, "soak: times, rates and sizes must be positive\n%s", kUsage);
  return sane;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return 2;
  if (options.ceilings) return Ceilings(options).run();
  SoakRun run(options);
  return run.run();
}
