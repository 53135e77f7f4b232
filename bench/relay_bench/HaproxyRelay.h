#pragma once
// haproxy as the general-purpose relay to compare with: tcp mode, one thread, 128 KiB buffers, one
// frontend per session pair forwarding to that pair's listener of the tool.
#include <cstdint>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "support/TempDir.h"

namespace bench {

class HaproxyRelay {
 public:
  /// Installs haproxy from the distribution when it is not on PATH.
  static bool ensureInstalled(std::string& error);

  /// Starts it pinned to cpu with one frontend per backend port; returns once every frontend listens.
  bool start(const std::vector<std::uint16_t>& backendPorts, int cpu, std::string& error);
  void stop() { process_.stop(); }
  bool running() { return process_.running(); }
  pid_t pid() const { return process_.pid(); }
  std::uint16_t frontendPort(std::size_t pair) const { return frontends_.at(pair); }

 private:
  std::string config(const std::vector<std::uint16_t>& backendPorts) const;

  TempDir dir_;
  ChildProcess process_;
  std::vector<std::uint16_t> frontends_;
};

}  // namespace bench
