#include "soak/Payload.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace soak {

namespace {
const std::vector<std::uint8_t>& table() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(Payload::kPeriod + Payload::kMaxChunk);
    std::uint64_t state = 0x5EED;
    for (std::size_t i = 0; i < Payload::kPeriod; ++i) {
      std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      out[i] = static_cast<std::uint8_t>((z ^ (z >> 31)) >> 56);
    }
    // The tail repeats the start, so a stretch that crosses the period's end is still one piece.
    std::copy_n(out.begin(), Payload::kMaxChunk, out.begin() + static_cast<std::ptrdiff_t>(Payload::kPeriod));
    return out;
  }();
  return bytes;
}
}  // namespace

const std::uint8_t* Payload::at(std::uint64_t origin, std::uint64_t position) {
  return table().data() + (origin + position) % kPeriod;
}

std::size_t Payload::firstDifference(std::uint64_t origin, std::uint64_t position, const std::uint8_t* bytes,
                                     std::size_t size) {
  std::size_t checked = 0;
  while (checked < size) {
    std::size_t piece = std::min(size - checked, kMaxChunk);
    const std::uint8_t* expected = at(origin, position + checked);
    if (std::memcmp(expected, bytes + checked, piece) != 0) {
      for (std::size_t i = 0; i < piece; ++i) {
        if (expected[i] != bytes[checked + i]) return checked + i;
      }
    }
    checked += piece;
  }
  return size;
}

}  // namespace soak
