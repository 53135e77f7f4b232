/*
 * Drives one junk connection with a single timer. later() arms the timer, and each firing either
 * connects when the link is closed or sends one burst. A connection lasts 1 to 10 seconds, chooses
 * once between plausible packets and raw bytes, and then closes with FIN or RST. It waits 0.2 to 2
 * seconds before reconnecting. Every step is counted in the shared checks.
 */
#include "soak/GarbageSender.h"

#include <vector>

#include "control/Packet.h"

namespace soak {

namespace {
// Codes of the protocol and around it, NODE_REGISTER left out.
constexpr std::uint32_t kCommands[] = {0, 2, 3, 4, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 255};
}

void GarbageSender::start(double delaySeconds) { later(delaySeconds); }

void GarbageSender::stop() {
  if (timer_ != 0) context_.reactor.cancel(timer_);
  timer_ = 0;
  link_.close();
}

// Only one timer is ever pending, and a new schedule replaces the old one.
void GarbageSender::later(double seconds) {
  if (timer_ != 0) context_.reactor.cancel(timer_);
  timer_ = context_.reactor.after(seconds, [this] {
    timer_ = 0;
    if (!link_.isOpen()) return connect();
    burst();
  });
}

void GarbageSender::connect() {
  plausible_ = context_.random.chance(0.5);
  endsAt_ = context_.now() + context_.random.uniform(1, 10);
  // No socket could be had, so it tries again in a second.
  if (!link_.connect(context_.nodePort)) return later(1);
  link_.setManualReading(context_.random.chance(0.3));  // some never read what the center answers
  context_.checks.count("junk connections");
  later(0.05);
}

void GarbageSender::burst() {
  if (context_.now() >= endsAt_) {
    link_.close(context_.random.chance(0.5));
    return later(context_.random.uniform(0.2, 2));
  }
  // Nothing new is queued while earlier bytes still wait in the link, so the link's buffer stays
  // small when the center stops reading.
  if (link_.unsent() == 0) plausible_ ? sendPlausiblePacket() : sendRandomBytes();
  later(context_.random.uniform(0.02, 0.3));
}

void GarbageSender::sendRandomBytes() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(context_.random.integer(1, 4096)));
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(context_.random.bits());
  link_.send(bytes.data(), bytes.size());
  context_.checks.count("junk bytes sent", static_cast<long long>(bytes.size()));
}

void GarbageSender::sendPlausiblePacket() {
  // The code is drawn uniformly from the table. The second argument of makePacket is random in 0
  // to 512, and every byte after the header is then randomized, so only the header stays well
  // formed.
  std::uint32_t command = kCommands[context_.random.integer(0, sizeof kCommands / sizeof kCommands[0] - 1)];
  PacketBytes p = packet::makePacket(command, static_cast<std::uint32_t>(context_.random.integer(0, 512)));
  for (std::size_t i = packet::kHeaderSize; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(context_.random.bits());
  link_.send(p.data(), p.size());
  context_.checks.count("junk packets sent");
}

void GarbageSender::onData(const std::uint8_t*, std::size_t size) {
  context_.checks.count("bytes the center sent to junk connections", static_cast<long long>(size));
}

// Link has already closed its socket before calling this, so the timer's next firing reconnects.
void GarbageSender::onClosed(int) {
  context_.checks.count("junk connections the center dropped");
  later(context_.random.uniform(0.2, 2));
}

}  // namespace soak
