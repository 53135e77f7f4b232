#pragma once
// Tells when the center has sent everything it is going to send after a burst: no reply or directory
// change has reached any node for a while, and the center has not been busy meanwhile either (a
// center still working through the burst may send nothing for seconds).
#include <sys/types.h>

#include "control_load/NodeSwarm.h"

namespace bench {

class CenterQuiet {
 public:
  CenterQuiet(pid_t center, const NodeSwarm& swarm, double quietSeconds);
  /// Samples the center's CPU time at most every 100 ms.
  bool operator()();

 private:
  pid_t center_;
  const NodeSwarm& swarm_;
  double quietSeconds_;
  double lastSample_;
  double lastCpu_;
  double lastBusy_;
};

}  // namespace bench
