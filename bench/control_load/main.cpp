// control_load: N nodes register with the real center at once; how long until every node has its
// reply and has seen the last directory change, and how much memory the idle center holds per node.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/CenterProcess.h"
#include "common/ChildProcess.h"
#include "common/Flags.h"
#include "common/ProcStat.h"
#include "common/Stopwatch.h"
#include "common/TextTable.h"
#include "platform/DescriptorLimit.h"
#include "control_load/CenterQuiet.h"
#include "control_load/NodeSwarm.h"

using namespace bench;

namespace {

const char* kUsage =
    "usage: control_load CENTER_BINARY [--nodes 100,1000] [--services 3] [--idle-seconds 60]\n"
    "                    [--quiet-seconds 2] [--timeout 120] [--loader-cpu 0] [--center-cpu 1]\n";

struct Options {
  std::string center;
  // Each count is a separate run against a fresh center.
  std::vector<int> nodeCounts;
  int services = 3;
  double idleSeconds = 60;
  double quietSeconds = 2;  // no reply or change for this long: the center has sent everything
  double timeout = 120;
  // The loader and the center are pinned to separate CPUs so that they do not compete for one CPU.
  int loaderCpu = 0;
  int centerCpu = 1;
};

struct LoadResult {
  int nodes = 0;
  double connectSeconds = 0;
  long listenOverflows = 0;  ///< connection attempts the center's full listen queue dropped
  int replied = 0;           ///< nodes with NODE_REGISTER_REPLY result 1
  int refused = 0;           ///< nodes with another result
  // Stays -1 unless every node got result 1; printed as "incomplete".
  double allRepliesSeconds = -1;
  double lastChangedSeconds = -1;
  double burstCpuSeconds = 0;  ///< CPU the center used from the registrations until it went quiet
  // The fewest and the most SERVICE_CHANGED packets any one node received.
  int changedMin = 0, changedMax = 0;
  ResidentMemory before, idle;
  double idleCpuShare = 0;  ///< CPU the idle center used, as a share of one CPU
  std::vector<std::string> problems;  ///< the center did not do what the protocol says: the run fails
  std::vector<std::string> notes;     ///< worth knowing, allowed by the protocol
};

// Comma-separated integers with empty items skipped, so "100,,1000" gives {100, 1000}. std::stoi
// throws on a non-number, which is not caught and so ends the program.
std::vector<int> parseCounts(const std::string& text) {
  std::vector<int> counts;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    if (!item.empty()) counts.push_back(std::stoi(item));
  }
  return counts;
}

void waitAccepted(NodeSwarm& swarm, LoadResult& result) {
  // The center pings every row every ~2 s: a node that had a PING has been accepted.
  auto allPinged = [&] {
    for (const NodeLog& log : swarm.logs()) {
      if (log.firstPing < 0) return false;
    }
    return true;
  };
  constexpr double kAcceptSeconds = 10;
  // A node without a PING is recorded as a problem, but the run still goes on to registration.
  if (!swarm.runUntil(allPinged, kAcceptSeconds)) {
    result.problems.push_back("not every node had a PING within 10 s of connecting (not accepted?)");
  }
}

void summarize(const NodeSwarm& swarm, double start, LoadResult& result) {
  double latestReply = -1;
  // Starts above any count, so the first node's count replaces it.
  result.changedMin = 1 << 30;
  for (const NodeLog& log : swarm.logs()) {
    if (log.reply >= 0 && log.replyResult == 1) ++result.replied;
    if (log.reply >= 0 && log.replyResult != 1) ++result.refused;
    latestReply = std::max(latestReply, log.reply);
    // A node that saw no change has lastChanged -1, which gives a large negative difference that
    // max ignores. If no node saw a change, the result stays -1.
    result.lastChangedSeconds = std::max(result.lastChangedSeconds, log.lastChanged - start);
    result.changedMin = std::min(result.changedMin, log.changedCount);
    result.changedMax = std::max(result.changedMax, log.changedCount);
  }
  // A time is given only when all nodes got result 1: with 999 of 1000, it stays -1.
  if (result.replied == result.nodes) result.allRepliesSeconds = latestReply - start;
  // Nodes with no reply at all are counted neither as replied nor as refused.
  int missing = result.nodes - result.replied - result.refused;
  if (missing > 0) {
    result.problems.push_back(std::to_string(missing) + " of " + std::to_string(result.nodes) +
                              " nodes never received NODE_REGISTER_REPLY");
  }
  if (result.refused > 0) result.problems.push_back(std::to_string(result.refused) + " registrations refused");
  // Each of the N registrations is counted as one broadcast to every node. Receiving fewer is
  // allowed, so it becomes a note, not a problem.
  if (result.changedMin < result.nodes) {
    result.notes.push_back("SERVICE_CHANGED per node: " + std::to_string(result.changedMin) + ".." +
                           std::to_string(result.changedMax) + " of " + std::to_string(result.nodes) +
                           " broadcasts arrived (the others were dropped or merged)");
  }
}

void registerAndWait(NodeSwarm& swarm, pid_t center, const Options& options, LoadResult& result) {
  double cpuBefore = readCpuSeconds(center);
  swarm.registerAll(options.services);
  // registerAll stamps lastActivity_ just before the first NODE_REGISTER is sent, so reply and
  // change times count from that moment.
  double start = swarm.lastActivity();
  // Replies the center dropped never come, so the wait ends on quiet, not on a count.
  CenterQuiet quiet(center, swarm, options.quietSeconds);
  // std::ref hands runUntil this detector itself rather than a copy, so its CPU samples and
  // lastBusy_ belong to this object.
  if (!swarm.runUntil(std::ref(quiet), options.timeout)) {
    result.problems.push_back("TIMEOUT: packets still arriving " + fixed(options.timeout, 0) +
                              " s after the registrations");
  }
  // This also includes the quietSeconds of silence that ended the wait.
  result.burstCpuSeconds = readCpuSeconds(center) - cpuBefore;
  summarize(swarm, start, result);
}

bool runLoad(const Options& options, int nodeCount, LoadResult& result) {
  result.nodes = nodeCount;
  // A fresh center for each node count; its ChildProcess member stops it with SIGTERM when it goes
  // out of scope.
  CenterProcess center;
  std::string error;
  if (!center.start(options.center, options.centerCpu, error)) {
    std::fprintf(stderr, "control_load: %s\n", error.c_str());
    return false;
  }
  // The center's memory before any node connects, used as the base for the per-node figures.
  result.before = readResidentMemory(center.pid());
  double connectStart = nowSeconds();
  // ListenOverflows is system-wide, so any other connection traffic on the machine during this
  // time adds to the count.
  long overflowsBefore = readListenOverflows();
  NodeSwarm swarm(center.nodePort(), nodeCount);
  result.connectSeconds = nowSeconds() - connectStart;
  result.listenOverflows = readListenOverflows() - overflowsBefore;
  // A false return makes main exit with 1, so this ends the whole tool, not just this run.
  if (swarm.connected() != nodeCount) {
    std::fprintf(stderr, "control_load: only %d of %d nodes could connect\n", swarm.connected(), nodeCount);
    return false;
  }
  waitAccepted(swarm, result);
  registerAndWait(swarm, center.pid(), options, result);
  std::fprintf(stderr, "control_load: %d nodes registered; idle for %.0f s\n", nodeCount, options.idleSeconds);
  double cpuBefore = readCpuSeconds(center.pid());
  // done() never holds, so this always runs the full idleSeconds and returns false, which is
  // ignored.
  swarm.runUntil([] { return false; }, options.idleSeconds);  // keeps reading the pings meanwhile
  // For example, 0.6 CPU seconds over 60 s gives 0.01, printed as 1.0 %.
  result.idleCpuShare = (readCpuSeconds(center.pid()) - cpuBefore) / options.idleSeconds;
  result.idle = readResidentMemory(center.pid());
  // running() also reaps a center that has exited, so the later stop() returns at once.
  if (!center.running()) result.problems.push_back("the center exited during the run: " + center.output());
  return true;
}

std::string perNodeKb(long totalKb, long baseKb, int nodes) {
  // For example, (51200 - 10240) KiB over 1000 nodes gives 41.0.
  return fixed(static_cast<double>(totalKb - baseKb) / nodes, 1);
}

void printReport(const Options& options, const std::vector<LoadResult>& results) {
  std::printf(
      "\ncontrol_load: nodes connect one after the other, then all register at once with %d services each;\n"
      "reply and change times count from the first NODE_REGISTER; center CPU: from then until it went quiet\n\n",
      options.services);
  TextTable timing({"nodes", "connect s", "listen overflows", "all NODE_REGISTER_REPLY s", "last SERVICE_CHANGED s",
                    "replies", "SERVICE_CHANGED per node", "center CPU s"});
  for (const LoadResult& r : results) {
    timing.addRow({std::to_string(r.nodes), fixed(r.connectSeconds, 3), std::to_string(r.listenOverflows),
                   r.allRepliesSeconds < 0 ? "incomplete" : fixed(r.allRepliesSeconds, 3),
                   fixed(r.lastChangedSeconds, 3), std::to_string(r.replied) + "/" + std::to_string(r.nodes),
                   std::to_string(r.changedMin) + ".." + std::to_string(r.changedMax), fixed(r.burstCpuSeconds, 2)});
  }
  timing.print(stdout);
  std::printf("\ncenter memory idle %.0f s after registration (per node: minus the idle center before any node)\n\n",
              options.idleSeconds);
  // Both per-node columns subtract VmRSS before any node connected, so the VmHWM column also
  // includes the peak reached during the burst.
  TextTable memory({"nodes", "VmRSS before MiB", "VmRSS MiB", "VmHWM MiB", "VmRSS/node KiB", "VmHWM/node KiB",
                     "idle CPU %"});
  for (const LoadResult& r : results) {
    memory.addRow({std::to_string(r.nodes), fixed(r.before.rssKb / 1024.0, 1), fixed(r.idle.rssKb / 1024.0, 1),
                   fixed(r.idle.hwmKb / 1024.0, 1), perNodeKb(r.idle.rssKb, r.before.rssKb, r.nodes),
                   perNodeKb(r.idle.hwmKb, r.before.rssKb, r.nodes), fixed(r.idleCpuShare * 100, 1)});
  }
  memory.print(stdout);
  for (const LoadResult& r : results) {
    for (const std::string& problem : r.problems) std::printf("  ! %d nodes: %s\n", r.nodes, problem.c_str());
    for (const std::string& note : r.notes) std::printf("  - %d nodes: %s\n", r.nodes, note.c_str());
  }
}

bool parseOptions(int argc, char** argv, Options& options) {
  Flags flags(argc, argv,
              {"nodes", "services", "idle-seconds", "quiet-seconds", "timeout", "loader-cpu", "center-cpu"});
  if (!flags.ok() || flags.positional().size() != 1) {
    // Usage goes to stderr with the reason: either the flag error, or a positional count other
    // than one.
    std::fprintf(stderr, "control_load: %s\n%s", flags.ok() ? "missing CENTER_BINARY" : flags.error().c_str(), kUsage);
    return false;
  }
  options.center = flags.positional()[0];
  options.nodeCounts = parseCounts(flags.text("nodes", "100,1000"));
  options.services = static_cast<int>(flags.integer("services", 3));
  options.idleSeconds = flags.real("idle-seconds", 60);
  options.quietSeconds = flags.real("quiet-seconds", 2);
  options.timeout = flags.real("timeout", 120);
  options.loaderCpu = static_cast<int>(flags.integer("loader-cpu", 0));
  options.centerCpu = static_cast<int>(flags.integer("center-cpu", 1));
  // A --nodes value with no numbers, such as ",", counts as bad options.
  return !options.nodeCounts.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Exit 2 for bad options, 1 for a failed run or any problem, 0 otherwise.
  if (!parseOptions(argc, argv, options)) return 2;
  // Every node is one socket in this process, so thousands of nodes need many descriptors.
  raiseDescriptorLimit();
  // The center inherits this affinity through fork, and then execChild pins it to centerCpu. With
  // a negative centerCpu, it stays on loaderCpu.
  pinToCpu(0, options.loaderCpu);
  std::vector<LoadResult> results;
  for (int count : options.nodeCounts) {
    LoadResult result;
    // A run that cannot start the center or connect every node ends the tool, and no report is
    // printed for the earlier runs.
    if (!runLoad(options, count, result)) return 1;
    results.push_back(result);
  }
  printReport(options, results);
  for (const LoadResult& r : results) {
    // Problems have already been printed in the report; here they only set the exit status.
    if (!r.problems.empty()) return 1;
  }
  return 0;
}
