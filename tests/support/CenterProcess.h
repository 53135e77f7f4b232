#pragma once
// The real center binary in a child process, its standard output and error captured.
#include <sys/types.h>

#include <string>
#include <vector>

class CenterProcess {
 public:
  explicit CenterProcess(const std::vector<std::string>& args);
  ~CenterProcess();

  /// Waits up to timeoutMs until the output holds text; returns whether it does.
  bool waitForOutput(const std::string& text, int timeoutMs);
  void signal(int number);
  /// Waits up to timeoutMs for the exit; returns the exit status, or -1 (and kills it) on timeout.
  int waitExit(int timeoutMs);

  std::string output;  ///< standard output so far
  std::string errors;  ///< standard error so far

 private:
  void drain(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
};
