#pragma once
// The bytes sessions carry: one pseudo-random table shared by every stream, each stream starting at
// its own place in it. The period is no multiple of any buffer size, so a lost, repeated or misplaced
// block shows as a changed byte. Any stretch of up to kMaxChunk bytes is contiguous in memory.
#include <cstddef>
#include <cstdint>

#include "common/Pattern.h"

namespace soak {

class Payload {
 public:
  static constexpr std::size_t kPeriod = bench::Pattern::kPeriod;
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 18;
  static_assert(kMaxChunk <= bench::Pattern::kMaxChunk);

  /// The stream that starts at origin, from position on.
  static const std::uint8_t* at(std::uint64_t origin, std::uint64_t position);
  /// Where the first difference between bytes and the stream at position lies, or size if none.
  static std::size_t firstDifference(std::uint64_t origin, std::uint64_t position, const std::uint8_t* bytes,
                                     std::size_t size);
};

}  // namespace soak
