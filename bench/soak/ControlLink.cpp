/*
 * Rebuilds the center's byte stream into whole packets. onData appends to in_, cuts packets by the
 * length in their header, hands each one to the listener, and then drops the consumed prefix. A
 * length outside the header-to-maximum range fails the check and ends the link. Both connect and
 * close start again from an empty buffer.
 */
#include "soak/ControlLink.h"

#include <cerrno>

#include "soak/Checks.h"

namespace soak {

bool ControlLink::connect(std::uint16_t port) {
  in_.clear();
  return link_.connect(port);
}

void ControlLink::close(bool reset) {
  link_.close(reset);
  in_.clear();
}

void ControlLink::onData(const std::uint8_t* bytes, std::size_t size) {
  in_.insert(in_.end(), bytes, bytes + size);
  std::size_t consumed = 0;
  while (in_.size() - consumed >= packet::kHeaderSize) {
    std::uint32_t total = packet::packetLength(in_.data() + consumed);
    if (total < packet::kHeaderSize || total > packet::kMaxPacketSize) {
      checks_.fail("center sent a malformed packet", "length " + std::to_string(total));
      close();
      listener_.onLinkDown(EPROTO);  // last action
      return;
    }
    // The packet is not complete yet, so its bytes stay in in_ for the next call.
    if (in_.size() - consumed < total) break;
    PacketBytes packet(in_.begin() + static_cast<std::ptrdiff_t>(consumed),
                       in_.begin() + static_cast<std::ptrdiff_t>(consumed + total));
    consumed += total;
    // The listener may close this link; what is left of the buffer then belongs to nobody.
    std::size_t before = in_.size();
    listener_.onPacket(packet);
    // close() clears in_, so a changed size or a closed link means the consumed count no longer
    // fits the buffer and the erase below must not run.
    if (!link_.isOpen() || in_.size() != before) return;
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(consumed));
}

void ControlLink::onClosed(int error) {
  in_.clear();
  listener_.onLinkDown(error);
}

}  // namespace soak
