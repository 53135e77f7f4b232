#include "control_load/CenterQuiet.h"

#include <algorithm>

#include "common/ProcStat.h"
#include "common/Stopwatch.h"

namespace bench {

namespace {
constexpr double kSampleSeconds = 0.1;
// Above this share of one CPU the center counts as busy; its 20 ms timer alone stays well below.
constexpr double kBusyShare = 0.3;
}  // namespace

CenterQuiet::CenterQuiet(pid_t center, const NodeSwarm& swarm, double quietSeconds)
    : center_(center), swarm_(swarm), quietSeconds_(quietSeconds), lastSample_(nowSeconds()),
      lastCpu_(readCpuSeconds(center)), lastBusy_(lastSample_) {}

bool CenterQuiet::operator()() {
  double now = nowSeconds();
  if (now - lastSample_ >= kSampleSeconds) {
    double cpu = readCpuSeconds(center_);
    if ((cpu - lastCpu_) / (now - lastSample_) > kBusyShare) lastBusy_ = now;
    lastCpu_ = cpu;
    lastSample_ = now;
  }
  return now - std::max(swarm_.lastActivity(), lastBusy_) >= quietSeconds_;
}

}  // namespace bench
