#pragma once
// A node's end of a TCP connection to the center on loopback, for tests and load tools. Reading never
// blocks unless a wait is asked for; packets are cut by their header like the center does.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/Packet.h"

class TestNode {
 public:
  /// Connects to 127.0.0.1:port, from bindAddress when given (e.g. "127.0.0.2").
  explicit TestNode(std::uint16_t port, const char* bindAddress = nullptr);
  ~TestNode();
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  /// Writes all bytes (blocking); false if the connection failed.
  bool sendBytes(const void* data, std::size_t size);
  bool send(const PacketBytes& p) { return sendBytes(p.data(), p.size()); }

  /// Reads whatever has arrived, without waiting. False once the center closed the connection.
  bool poll();
  /// Waits up to timeoutMs for data (or the close), then polls.
  bool waitReadable(int timeoutMs);
  /// The oldest complete packet received so far.
  std::optional<PacketBytes> next();
  /// Waits (up to timeoutMs, reading from the socket) for the next packet.
  std::optional<PacketBytes> waitNext(int timeoutMs);
  /// Like waitNext but skips PING packets.
  std::optional<PacketBytes> waitNextNonPing(int timeoutMs);

  bool peerClosed() const { return peerClosed_; }
  std::size_t bufferedBytes() const { return buffer_.size(); }
  void close();

 private:
  void frame();

  int fd_ = -1;
  bool peerClosed_ = false;
  std::vector<std::uint8_t> buffer_;
  std::deque<PacketBytes> packets_;
};

/// A plain TCP connection to a relay port, for moving session bytes.
class TestPipe {
 public:
  /// receiveBuffer: when not 0, the socket's receive buffer is set to it before connecting, so the
  /// peer sees a small window from the start (a slow reader).
  explicit TestPipe(std::uint16_t port, const char* bindAddress = nullptr, int receiveBuffer = 0);
  ~TestPipe();
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool sendAll(const void* data, std::size_t size);
  /// Reads what is there now (non-blocking) and appends it; false once the peer closed.
  bool readAvailable(std::vector<std::uint8_t>& into);
  /// Waits for data up to timeoutMs; returns false on timeout.
  bool waitReadable(int timeoutMs);
  void shutdownWrite();
  void close();

 private:
  int fd_ = -1;
};

/// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t freeLoopbackPort();
