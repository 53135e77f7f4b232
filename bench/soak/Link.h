#pragma once
// One non-blocking TCP connection to 127.0.0.1 on the reactor: connects, writes what it is given in
// order (keeping what the kernel will not take yet), and hands over what it reads. A link that reads
// slowly takes bytes only when pulled. The object outlives its connections: close() and connect()
// again, also from inside one of its own callbacks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "soak/Reactor.h"

namespace soak {

class LinkListener {
 public:
  virtual ~LinkListener() = default;
  virtual void onConnected() {}
  virtual void onData(const std::uint8_t* bytes, std::size_t size) = 0;
  /// Everything given to send() has been taken by the kernel (after the connection is made, and
  /// after each time some had to wait).
  virtual void onWritable() {}
  /// The connection ended: error 0 for the peer's orderly close, else the errno (refused, reset, ...).
  virtual void onClosed(int error) = 0;
};

class Link : private IoHandler {
 public:
  Link(Reactor& reactor, LinkListener& listener) : reactor_(reactor), listener_(listener) {}
  ~Link() override { close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  /// receiveBuffer > 0 sets a small receive buffer first, for a slow reader. False if no socket was had.
  bool connect(std::uint16_t port, int receiveBuffer = 0);
  void send(const void* bytes, std::size_t size);
  /// Bytes given to send() that the kernel has not taken yet.
  std::size_t unsent() const { return out_.size() - outStart_; }
  /// Manual reading: events no longer read; pull() reads up to limit bytes now.
  void setManualReading(bool manual);
  void pull(std::size_t limit);
  void shutdownWrite();
  /// Closes in order (FIN) or, with reset, at once (RST); no callback follows.
  void close(bool reset = false);
  bool isOpen() const { return fd_ >= 0; }
  /// The local port of the current or last connection (0 before the first), to find it in the
  /// center's trace.
  std::uint16_t localPort() const { return localPort_; }
  bool isConnected() const { return connected_; }

 private:
  void onEvents(std::uint32_t events) override;
  void finishConnect();
  /// Reads up to limit bytes; false if the link ended (the listener has been told).
  bool readSome(std::size_t limit);
  bool flush();
  void updateInterest();
  void fail(int error);

  Reactor& reactor_;
  LinkListener& listener_;
  int fd_ = -1;
  Token token_ = 0;
  std::uint64_t generation_ = 0;
  bool connected_ = false;
  bool manual_ = false;
  std::uint32_t interest_ = 0;
  std::uint16_t localPort_ = 0;
  std::vector<std::uint8_t> out_;
  std::size_t outStart_ = 0;
};

}  // namespace soak
