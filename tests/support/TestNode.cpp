/*
 * Test-side TCP clients for the center on loopback. TestNode reads whatever has arrived into
 * buffer_, cuts complete packets by the length in their header into a queue, and hands them out in
 * arrival order through next. Its waits call poll in 5 ms slices. TestPipe moves raw bytes without
 * framing. Both connect through connectTo and write through writeAll, which waits for room rather
 * than failing on a full send buffer.
 */
#include "support/TestNode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {
int connectTo(std::uint16_t port, const char* bindAddress, int receiveBuffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (bindAddress) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, bindAddress, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  // The socket becomes non-blocking only after connect, so connect itself waits for the handshake.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int noDelay = 1;  // every packet leaves at once, like the center's
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return fd;
}

bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full send buffer gets up to 10 s to drain before the write gives up.
      if (!waitFor(fd, POLLOUT, 10000)) return false;
    } else if (n < 0 && errno != EINTR) {
      // Any other error ends the write, while EINTR simply retries.
      return false;
    }
  }
  return true;
}
}  // namespace

TestNode::TestNode(std::uint16_t port, const char* bindAddress) : fd_(connectTo(port, bindAddress)) {}

TestNode::~TestNode() { close(); }

void TestNode::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestNode::sendBytes(const void* data, std::size_t size) { return fd_ >= 0 && writeAll(fd_, data, size); }

bool TestNode::poll() {
  if (fd_ < 0) return false;
  std::uint8_t chunk[65536];
  for (;;) {
    // Reads in 64 KiB chunks until the socket has nothing more or the peer has closed.
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.insert(buffer_.end(), chunk, chunk + n);
      continue;
    }
    // A zero-byte read means the peer closed. peerClosed_ is never reset afterwards.
    if (n == 0) peerClosed_ = true;
    break;
  }
  // Framing runs even after a close, so packets that arrived before it are still delivered.
  frame();
  return !peerClosed_;
}

bool TestNode::waitReadable(int timeoutMs) {
  if (fd_ >= 0) waitFor(fd_, POLLIN, timeoutMs);
  return poll();
}

void TestNode::frame() {
  std::size_t consumed = 0;
  while (buffer_.size() - consumed >= packet::kHeaderSize) {
    std::uint32_t total = packet::packetLength(buffer_.data() + consumed);
    // A length larger than what is buffered leaves that packet's bytes in buffer_ until the rest
    // arrives. A length below the header size stops framing at that point.
    if (total < packet::kHeaderSize || buffer_.size() - consumed < total) break;
    packets_.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(consumed),
                          buffer_.begin() + static_cast<std::ptrdiff_t>(consumed + total));
    consumed += total;
  }
  // Consumed bytes are erased once at the end, not once per packet.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
}

std::optional<PacketBytes> TestNode::next() {
  if (packets_.empty()) return std::nullopt;
  PacketBytes p = std::move(packets_.front());
  packets_.pop_front();
  return p;
}

std::optional<PacketBytes> TestNode::waitNext(int timeoutMs) {
  constexpr int kSliceMs = 5;
  // With timeoutMs 100, waited runs 0, 5, … 100, giving up to 21 slices of 5 ms. The loop stops
  // early on a queued packet or a close.
  for (int waited = 0; packets_.empty() && waited <= timeoutMs && !peerClosed_; waited += kSliceMs) {
    waitReadable(kSliceMs);
  }
  return next();
}

std::optional<PacketBytes> TestNode::waitNextNonPing(int timeoutMs) {
  // One deadline for the whole wait: pings keep arriving and must not stretch it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline && !peerClosed_) {
    while (std::optional<PacketBytes> p = next()) {
      if (packet::commandOf(p->data()) != packet::PING) return p;
    }
    waitReadable(5);
  }
  // A last pass after the deadline or a close still returns a non-ping that is already framed.
  while (std::optional<PacketBytes> p = next()) {
    if (packet::commandOf(p->data()) != packet::PING) return p;
  }
  return std::nullopt;
}

TestPipe::TestPipe(std::uint16_t port, const char* bindAddress, int receiveBuffer)
    : fd_(connectTo(port, bindAddress, receiveBuffer)) {}

TestPipe::~TestPipe() { close(); }

void TestPipe::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestPipe::sendAll(const void* data, std::size_t size) { return fd_ >= 0 && writeAll(fd_, data, size); }

bool TestPipe::readAvailable(std::vector<std::uint8_t>& into) {
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      into.insert(into.end(), chunk, chunk + n);
      continue;
    }
    // Only a zero-byte read, the peer's close, gives false; EAGAIN and other errors give true.
    return !(n == 0);
  }
}

bool TestPipe::waitReadable(int timeoutMs) { return waitFor(fd_, POLLIN, timeoutMs); }

// Ends this side's stream while the socket can still read the peer's remaining bytes.
void TestPipe::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

std::uint16_t freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t size = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  ::close(fd);
  // Binding port 0 lets the system pick a free port. The socket is closed before returning, so
  // nothing listens on it.
  return ntohs(local.sin_port);
}
