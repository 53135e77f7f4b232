#pragma once
// A node's control connection: packets out, packets in, cut by their header like the center does.
#include <cstdint>
#include <vector>

#include "control/Packet.h"
#include "soak/Link.h"

namespace soak {

class Checks;

class ControlListener {
 public:
  virtual ~ControlListener() = default;
  virtual void onLinkUp() = 0;
  virtual void onPacket(const PacketBytes& packet) = 0;
  /// The connection ended (error 0: the center closed it in order).
  virtual void onLinkDown(int error) = 0;
};

class ControlLink : private LinkListener {
 public:
  ControlLink(Reactor& reactor, Checks& checks, ControlListener& listener)
      : link_(reactor, *this), checks_(checks), listener_(listener) {}

  bool connect(std::uint16_t port);
  void send(const PacketBytes& packet) { link_.send(packet.data(), packet.size()); }
  void close(bool reset = false);
  /// Reads nothing more: what the center sends waits in its own queues.
  void stopReading() { link_.setManualReading(true); }
  bool isOpen() const { return link_.isOpen(); }
  std::uint16_t localPort() const { return link_.localPort(); }

 private:
  void onConnected() override { listener_.onLinkUp(); }
  void onData(const std::uint8_t* bytes, std::size_t size) override;
  void onClosed(int error) override;

  Link link_;
  Checks& checks_;
  ControlListener& listener_;
  std::vector<std::uint8_t> in_;
};

}  // namespace soak
