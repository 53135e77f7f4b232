#include "soak/Leg.h"

#include <algorithm>

#include "soak/Payload.h"

namespace soak {

void Leg::reset(std::uint64_t origin, std::uint64_t size) {
  origin_ = origin;
  size_ = size;
  sent_ = received_ = 0;
}

void Leg::refill(Link& writer) {
  // Ends when the kernel keeps some back (the writer is told when it has taken them) or all is sent.
  while (sent_ < size_ && writer.isConnected() && writer.unsent() == 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - sent_, Payload::kMaxChunk));
    const std::uint8_t* bytes = Payload::at(origin_, sent_);
    sent_ += piece;
    writer.send(bytes, piece);
  }
}

bool Leg::receive(const std::uint8_t* bytes, std::size_t size, std::string& problem) {
  if (received_ + size > size_) {
    problem = std::to_string(received_ + size - size_) + " byte(s) more than the " + std::to_string(size_) + " sent";
    return false;
  }
  std::size_t same = Payload::firstDifference(origin_, received_, bytes, size);
  if (same != size) {
    problem = "byte " + std::to_string(received_ + same) + " of " + std::to_string(size_) + " changed";
    return false;
  }
  received_ += size;
  return true;
}

}  // namespace soak
