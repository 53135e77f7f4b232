#pragma once
// Moves the same amount of bytes both ways over every pair of connected sockets at once, on one epoll
// thread, checking every received byte against the pattern of its direction as it arrives.
#include <cstdint>
#include <string>
#include <vector>

#include "common/Pattern.h"

namespace bench {

/// One session's two ends: bytes written on a come out of b, and the other way round.
struct PairFds {
  int a = -1;
  int b = -1;
};

struct TransferResult {
  bool ok = false;
  std::string error;
  double seconds = 0;
  std::uint64_t bytes = 0;            ///< bytes received, all directions of all pairs
  std::uint64_t mismatchedBytes = 0;  ///< received bytes that differed from what was sent
  double loaderCpuSeconds = 0;        ///< CPU this process used meanwhile
};

/// bytesPerDirection each way on each pair; fails when no byte moves for stallSeconds.
TransferResult runTransfer(const std::vector<PairFds>& pairs, std::uint64_t bytesPerDirection,
                           double stallSeconds);

}  // namespace bench
