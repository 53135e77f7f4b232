#pragma once
// One direction of a session: the bytes its writing end sends and the check of what its reading end
// receives, in order, byte for byte.
#include <cstdint>
#include <string>

#include "soak/Link.h"

namespace soak {

class Leg {
 public:
  void reset(std::uint64_t origin, std::uint64_t size);
  /// Hands the writer its next bytes while its kernel buffer takes them all, keeping at most one chunk
  /// waiting in the writer.
  void refill(Link& writer);
  /// Takes bytes that reached the reading end; false, with problem set, on a changed or extra byte.
  bool receive(const std::uint8_t* bytes, std::size_t size, std::string& problem);

  bool complete() const { return received_ == size_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t received() const { return received_; }

 private:
  std::uint64_t origin_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace soak
