#pragma once
// A program the load tools start and stop themselves: pinned to one CPU, its output kept in a file,
// ended with SIGTERM (SIGKILL if it does not go) and never left behind when the tool dies.
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts args[0] (searched in PATH when it has no slash). cpu < 0: no pinning.
  bool start(const std::vector<std::string>& args, int cpu, const std::string& outputPath);
  /// Whether it is still running; reaps it if it has ended.
  bool running();
  /// SIGTERM, up to 5 s to exit, then SIGKILL. Returns the exit status (-1 if killed or never started).
  int stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

/// Pins a process (0: this one) to one CPU. False if the system refused.
bool pinToCpu(pid_t pid, int cpu);

}  // namespace bench
