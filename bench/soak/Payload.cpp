/*
 * Serves each stream from one shared pattern table, offset by the stream's origin, and finds the
 * first received byte that departs from it. Bytes are compared in pieces of at most kMaxChunk, the
 * longest stretch the table keeps contiguous.
 */
#include "soak/Payload.h"

#include <algorithm>
#include <cstring>

namespace soak {

namespace {
// One table for every stream; each stream starts at its own origin in it.
const bench::Pattern& table() {
  static const bench::Pattern pattern(0x5EED);
  return pattern;
}
}  // namespace

const std::uint8_t* Payload::at(std::uint64_t origin, std::uint64_t position) {
  return table().at(origin + position);
}

std::size_t Payload::firstDifference(std::uint64_t origin, std::uint64_t position, const std::uint8_t* bytes,
                                     std::size_t size) {
  std::size_t checked = 0;
  while (checked < size) {
    std::size_t piece = std::min(size - checked, kMaxChunk);
    const std::uint8_t* expected = at(origin, position + checked);
    if (std::memcmp(expected, bytes + checked, piece) != 0) {
      for (std::size_t i = 0; i < piece; ++i) {
        // memcmp screens the whole piece and only a piece that differs is scanned byte by byte;
        // the result is an offset into bytes, counted from zero.
        if (expected[i] != bytes[checked + i]) return checked + i;
      }
    }
    checked += piece;
  }
  return size;
}

}  // namespace soak
