/*
 * Runs a nonblocking loopback TCP socket on the reactor. connect() watches for EPOLLOUT only, and
 * the first event completes the connect. After that, updateInterest keeps the mask at EPOLLIN,
 * unless reading is manual, plus EPOLLOUT while out_ holds unsent bytes. Writes queue in out_, and
 * flush sends them from outStart_. generation_ grows on every connect and close, so each place
 * that calls the listener can tell whether the listener closed or reconnected the link and can
 * stop touching the old socket.
 */
#include "soak/Link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace soak {

namespace {
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kCompactAt = 1 << 20;
}  // namespace

bool Link::connect(std::uint16_t port, int receiveBuffer) {
  close();
  ++generation_;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is the usual nonblocking result, and finishConnect reads the outcome later. errno
  // is saved across close so the caller still sees the cause.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    int error = errno;
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return false;
  }
  // Writability is what signals that the connect has finished, whether it succeeded or not.
  interest_ = EPOLLOUT;
  token_ = reactor_.watch(fd_, interest_, this);
  return true;
}

void Link::send(const void* bytes, std::size_t size) {
  if (fd_ < 0 || size == 0) return;
  const auto* start = static_cast<const std::uint8_t*>(bytes);
  out_.insert(out_.end(), start, start + size);
  if (connected_) flush();
}

void Link::setManualReading(bool manual) {
  manual_ = manual;
  updateInterest();
}

void Link::pull(std::size_t limit) {
  if (connected_) readSome(limit);
}

void Link::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Link::close(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    // Linger on with a zero timeout makes close send RST and discard queued data.
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  reactor_.unwatch(token_);
  ::close(fd_);
  fd_ = -1;
  token_ = 0;
  connected_ = false;
  manual_ = false;
  out_.clear();
  outStart_ = 0;
  ++generation_;
}

void Link::fail(int error) {
  close();
  listener_.onClosed(error);  // last action: the listener may connect again
}

void Link::onEvents(std::uint32_t events) {
  // The generation is captured before any callback, so a close or reconnect made inside one is
  // detected below.
  std::uint64_t generation = generation_;
  if (!connected_) return finishConnect();
  if (events & EPOLLOUT) {
    // onWritable fires only when a backlog has drained, not on every writable event.
    bool waited = unsent() > 0;
    if (!flush()) return;
    if (waited && unsent() == 0) {
      listener_.onWritable();
      if (generation != generation_) return;
    }
  }
  // A hang-up cannot be masked: even a slow reader reads it now, or the loop would spin on it.
  bool hangUp = (events & (EPOLLHUP | EPOLLERR)) != 0;
  if ((!manual_ && (events & EPOLLIN)) || hangUp) {
    if (!readSome(SIZE_MAX)) return;
  }
  if (generation == generation_) updateInterest();
}

void Link::finishConnect() {
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) return fail(error);
  connected_ = true;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0) localPort_ = ntohs(local.sin_port);
  std::uint64_t generation = generation_;
  listener_.onConnected();
  if (generation != generation_) return;
  if (!flush()) return;
  // This keeps the LinkListener promise: once the connect is made and nothing is left waiting, the
  // listener is told it may write.
  if (unsent() == 0) listener_.onWritable();
}

bool Link::readSome(std::size_t limit) {
  std::uint8_t chunk[kReadChunk];
  std::uint64_t generation = generation_;
  while (limit > 0) {
    ssize_t n = ::recv(fd_, chunk, std::min(limit, sizeof chunk), 0);
    if (n > 0) {
      limit -= static_cast<std::size_t>(n);
      listener_.onData(chunk, static_cast<std::size_t>(n));
      if (generation != generation_) return false;
      continue;
    }
    // Zero bytes means the peer's FIN, which is reported as error 0.
    if (n == 0) return fail(0), false;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno != EINTR) return fail(errno), false;
  }
  return true;
}

bool Link::flush() {
  while (outStart_ < out_.size()) {
    ssize_t n = ::send(fd_, out_.data() + outStart_, out_.size() - outStart_, MSG_NOSIGNAL);
    if (n > 0) {
      outStart_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    return fail(errno), false;
  }
  if (outStart_ == out_.size()) {
    out_.clear();
    outStart_ = 0;
  } else if (outStart_ >= kCompactAt) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outStart_));
    outStart_ = 0;
  }
  updateInterest();
  return true;
}

void Link::updateInterest() {
  if (fd_ < 0 || !connected_) return;
  // For example, manual reading with 10 bytes unsent gives EPOLLOUT alone, and the reactor is told
  // only when the mask changes.
  std::uint32_t wanted = (manual_ ? 0u : static_cast<std::uint32_t>(EPOLLIN)) | (unsent() > 0 ? EPOLLOUT : 0u);
  if (wanted == interest_) return;
  interest_ = wanted;
  reactor_.modify(token_, wanted);
}

}  // namespace soak
