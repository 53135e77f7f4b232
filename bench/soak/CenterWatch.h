#pragma once
// Watches the center process from outside: resident memory and open descriptors over time, and
// whether it still runs.
#include <sys/types.h>

#include <cstdio>
#include <vector>

#include "soak/Reactor.h"

namespace soak {

/// Descriptors the process holds, from /proc; -1 if it cannot be read.
int openDescriptors(pid_t pid);

class CenterWatch {
 public:
  struct Sample {
    double at;  ///< seconds since the run began
    long rssKb;
    int descriptors;
  };

  CenterWatch(Reactor& reactor, pid_t pid, double startedAt, double periodSeconds);
  ~CenterWatch();

  void sampleNow();
  /// False once the process has gone (checked at each sample).
  bool alive() const { return alive_; }
  const std::vector<Sample>& samples() const { return samples_; }
  void print(std::FILE* out, int rows) const;

 private:
  void schedule();

  Reactor& reactor_;
  pid_t pid_;
  double startedAt_;
  double period_;
  bool alive_ = true;
  Token timer_ = 0;
  std::vector<Sample> samples_;
};

}  // namespace soak
