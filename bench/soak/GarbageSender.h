#pragma once
// A connection to the node port that sends junk: random bytes, or packets with good headers and random
// commands and bodies (never a registration, so the directory stays the nodes' own). It reads and
// drops whatever comes back, or reads nothing at all, and reconnects after a while.
#include "soak/Context.h"
#include "soak/Link.h"

namespace soak {

class GarbageSender : private LinkListener {
 public:
  explicit GarbageSender(Context& context) : context_(context), link_(context.reactor, *this) {}
  ~GarbageSender() override { stop(); }

  void start(double delaySeconds);
  void stop();

 private:
  void onData(const std::uint8_t*, std::size_t size) override;
  void onClosed(int error) override;
  void connect();
  void burst();
  void sendRandomBytes();
  void sendPlausiblePacket();
  void later(double seconds);

  Context& context_;
  Link link_;
  bool plausible_ = false;
  double endsAt_ = 0;
  Token timer_ = 0;
};

}  // namespace soak
