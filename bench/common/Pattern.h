#pragma once
// The bytes one direction of a session carries: a deterministic pseudo-random stream with a period
// that is no multiple of any buffer size, so a dropped, repeated or misplaced block shows as a mismatch.
// Any stretch of up to kMaxChunk bytes is contiguous in memory, so sending and checking need no copy.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

class Pattern {
 public:
  static constexpr std::size_t kPeriod = (std::size_t{1} << 20) + 1021;
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 19;

  explicit Pattern(std::uint64_t seed);
  /// The stream from position on, valid for kMaxChunk bytes.
  const std::uint8_t* at(std::uint64_t position) const { return bytes_.data() + position % kPeriod; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace bench
