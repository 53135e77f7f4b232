#pragma once
// The real center binary, started headless on a free node port with its own settings file in a
// temporary folder, pinned to one CPU, and stopped with SIGTERM.
#include <cstdint>
#include <string>

#include "common/ChildProcess.h"
#include "support/TempDir.h"

namespace bench {

class CenterProcess {
 public:
  /// Starts binary and waits (up to 10 s) until it listens for nodes. On failure error says why.
  bool start(const std::string& binary, int cpu, std::string& error);
  /// SIGTERM; returns the exit status (-1 if it died of a signal or had to be killed).
  int stop() { return process_.stop(); }
  bool running() { return process_.running(); }
  pid_t pid() const { return process_.pid(); }
  std::uint16_t nodePort() const { return nodePort_; }
  /// The center's own output (empty unless it failed: trace lines go to the null device).
  std::string output() const;

 private:
  TempDir dir_;
  ChildProcess process_;
  std::uint16_t nodePort_ = 0;
};

}  // namespace bench
