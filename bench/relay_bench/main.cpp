// relay_bench: the same bytes, round by round, over direct loopback connections, through the center
// (sessions opened with its control protocol) and through haproxy; throughput as a ratio to direct,
// relay CPU per GiB, and the time the center takes to establish a session.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Flags.h"
#include "common/Stats.h"
#include "common/TextTable.h"
#include "relay_bench/Relays.h"

using namespace bench;

namespace {

const char* kUsage =
    "usage: relay_bench CENTER_BINARY [--rounds 5] [--single-mib 2048] [--multi-mib 256] [--sessions 16]\n"
    "                   [--stall-seconds 20] [--loader-cpu 0] [--relay-cpu 1]\n";

// Binary units. The throughput and per-GiB figures divide the bytes received, which count both
// directions of every pair together.
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

struct Scenario {
  std::string name;
  int sessions = 1;
  std::uint64_t bytesPerDirection = 0;
};

struct Options {
  std::string center;
  int rounds = 5;
  std::vector<Scenario> scenarios;
  double stallSeconds = 20;
  int loaderCpu = 0;
  int relayCpu = 1;
};

/// Measurements of one relay in one scenario, one entry per round.
struct Series {
  // Each vector gets one value per round and the report shows its median. relayCpuPerGiB and
  // relayBusy get no value for runs without a relay CPU figure, so their cells can stay "-".
  std::vector<double> mibPerSecond, ratio, relayCpuPerGiB, relayBusy, loaderBusy, otherBusy;
};

// The name is also the key in results and setupSeconds. For example, scenario(16, 256) gives "16 x
// 256 MiB each way" with 268435456 bytes per direction.
Scenario scenario(int sessions, long long mib) {
  return Scenario{std::to_string(sessions) + " x " + std::to_string(mib) + " MiB each way", sessions,
                  static_cast<std::uint64_t>(mib) * 1024 * 1024};
}

// Exactly one positional argument, the center binary, is required. A rounds value of zero or less
// also returns false, but prints no message; main then exits with 2.
bool parseOptions(int argc, char** argv, Options& options) {
  Flags flags(argc, argv, {"rounds", "single-mib", "multi-mib", "sessions", "stall-seconds", "loader-cpu", "relay-cpu"});
  if (!flags.ok() || flags.positional().size() != 1) {
    std::fprintf(stderr, "relay_bench: %s\n%s", flags.ok() ? "missing CENTER_BINARY" : flags.error().c_str(), kUsage);
    return false;
  }
  options.center = flags.positional()[0];
  options.rounds = static_cast<int>(flags.integer("rounds", 5));
  options.scenarios = {scenario(1, flags.integer("single-mib", 2048)),
                       scenario(static_cast<int>(flags.integer("sessions", 16)), flags.integer("multi-mib", 256))};
  options.stallSeconds = flags.real("stall-seconds", 20);
  options.loaderCpu = static_cast<int>(flags.integer("loader-cpu", 0));
  options.relayCpu = static_cast<int>(flags.integer("relay-cpu", 1));
  return options.rounds > 0;
}

// Shows the median over rounds, or "-" when no round recorded a value.
std::string cell(const std::vector<double>& values, int decimals) {
  return values.empty() ? "-" : fixed(median(values), decimals);
}

// results.at needs a Series for every scenario and relay. That holds because main only gets here
// after every round ran every scenario through every relay without failing.
void printReport(const Options& options, const std::map<std::string, std::map<RelayKind, Series>>& results,
                 const std::map<std::string, std::vector<double>>& setupSeconds) {
  std::printf(
      "\nrelay_bench: medians of %d rounds; load generator on CPU %d, relay on CPU %d; GiB and MiB/s count\n"
      "the bytes received, both directions together; busy = CPU seconds / transfer seconds; others = every\n"
      "other process of the machine (noise: figures of rounds where it is well above 0 are not to be trusted)\n\n",
      options.rounds, options.loaderCpu, options.relayCpu);
  TextTable table({"scenario", "relay", "MiB/s (both ways)", "ratio to direct", "relay CPU s/GiB", "relay CPU busy",
                   "loader CPU busy", "others busy"});
  for (const Scenario& s : options.scenarios) {
    for (RelayKind kind : kAllRelays) {
      const Series& series = results.at(s.name).at(kind);
      table.addRow({s.name, relayName(kind), cell(series.mibPerSecond, 0), cell(series.ratio, 3),
                    cell(series.relayCpuPerGiB, 3), cell(series.relayBusy, 2), cell(series.loaderBusy, 2),
                    cell(series.otherBusy, 2)});
    }
  }
  table.print(stdout);
  std::printf("\ncenter: SESSION_REQUEST sent to SESSION_RESULT 1 received (one node pair per session)\n\n");
  TextTable setup({"scenario", "sessions", "median ms", "min ms", "max ms"});
  for (const Scenario& s : options.scenarios) {
    const std::vector<double>& values = setupSeconds.at(s.name);
    setup.addRow({s.name, std::to_string(values.size()), fixed(median(values) * 1000, 1),
                  fixed(minimum(values) * 1000, 1), fixed(maximum(values) * 1000, 1)});
  }
  setup.print(stdout);
}

// Example: a single pair moving 2 GiB each way receives 4294967296 bytes; over 2 s that is 2048
// MiB/s.
double mibPerSecond(const RelayRun& run) {
  return static_cast<double>(run.transfer.bytes) / run.transfer.seconds / kMiB;
}

void record(Series& series, const RelayRun& run, double directMiBps) {
  series.mibPerSecond.push_back(mibPerSecond(run));
  series.ratio.push_back(mibPerSecond(run) / directMiBps);
  series.loaderBusy.push_back(run.transfer.loaderCpuSeconds / run.transfer.seconds);
  series.otherBusy.push_back(run.otherCpuSeconds / run.transfer.seconds);
  // A negative relay CPU figure means there is none for this run, so the two per-relay series skip
  // it.
  if (run.relayCpuSeconds >= 0) {
    // Example: 3 CPU seconds while 4 GiB were received gives 0.75 s/GiB.
    series.relayCpuPerGiB.push_back(run.relayCpuSeconds / (static_cast<double>(run.transfer.bytes) / kGiB));
    series.relayBusy.push_back(run.relayCpuSeconds / run.transfer.seconds);
  }
}

using Results = std::map<std::string, std::map<RelayKind, Series>>;

/// One scenario through every relay, direct first: its throughput is the ratios' baseline.
bool runScenario(Relays& relays, const Scenario& s, int round, Results& results, std::vector<double>& setupSeconds) {
  // This stays 0 until the direct run of this round sets it, so the ratios depend on direct coming
  // first in kAllRelays.
  double directMiBps = 0;
  for (RelayKind kind : kAllRelays) {
    RelayRun run = relays.run(kind, s.sessions, s.bytesPerDirection, setupSeconds);
    // A single failed transfer ends the whole run: main returns 1 and no report is printed.
    if (!run.transfer.ok) {
      std::fprintf(stderr, "relay_bench: round %d, %s, %s: %s\n", round, s.name.c_str(), relayName(kind),
                   run.transfer.error.c_str());
      return false;
    }
    if (kind == RelayKind::direct) directMiBps = mibPerSecond(run);
    record(results[s.name][kind], run, directMiBps);
    std::fprintf(stderr, "round %d  %-24s %-8s %8.0f MiB/s  %6.2f s  others busy %.2f\n", round, s.name.c_str(),
                 relayName(kind), mibPerSecond(run), run.transfer.seconds, run.otherCpuSeconds / run.transfer.seconds);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;
  // The load generator is pinned to its own CPU, apart from the relay's, so the loader and relay
  // busy figures do not mix.
  pinToCpu(0, options.loaderCpu);
  int maxSessions = 1;
  // One Relays instance serves every scenario, so it is sized for the largest session count.
  for (const Scenario& s : options.scenarios) maxSessions = std::max(maxSessions, s.sessions);
  Relays relays(maxSessions, options.relayCpu, options.stallSeconds);
  std::string error;
  if (!relays.start(options.center, error)) {
    std::fprintf(stderr, "relay_bench: %s\n", error.c_str());
    return 1;
  }
  Results results;
  std::map<std::string, std::vector<double>> setupSeconds;
  // Each round runs every scenario once. Slow changes of the machine over the run therefore touch
  // every scenario's rounds alike.
  for (int round = 1; round <= options.rounds; ++round) {
    for (const Scenario& s : options.scenarios) {
      if (!runScenario(relays, s, round, results, setupSeconds[s.name])) return 1;
    }
  }
  printReport(options, results, setupSeconds);
  return 0;
}
