#pragma once
// The tool's own listening socket on 127.0.0.1 for one session pair: the far end of a direct
// connection, or the server a relay forwards to.
#include <cstdint>

namespace bench {

class PairListener {
 public:
  PairListener();
  ~PairListener();
  PairListener(const PairListener&) = delete;
  PairListener& operator=(const PairListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  /// Waits up to timeoutMs for one connection; returns its non-blocking descriptor or -1.
  int acceptOne(int timeoutMs);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace bench
