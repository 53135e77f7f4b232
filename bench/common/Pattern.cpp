#include "common/Pattern.h"

namespace bench {

namespace {
std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace

Pattern::Pattern(std::uint64_t seed) : bytes_(kPeriod + kMaxChunk) {
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < kPeriod; ++i) bytes_[i] = static_cast<std::uint8_t>(splitMix(state) >> 56);
  // The tail repeats the start, so a chunk that crosses the period's end is still one piece.
  for (std::size_t i = 0; i < kMaxChunk; ++i) bytes_[kPeriod + i] = bytes_[i];
}

}  // namespace bench
