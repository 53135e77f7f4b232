/*
 * Implements the asynchronous socket on top of the current event loop. Each socket registers its
 * descriptor with the loop and gets epoll events through handleIoEvents, which dispatches by role
 * to the listening, connecting or connected handler. Per-notification flags (read, write, accept,
 * out-of-band) decide which handlers fire and, through desiredMask, which epoll interest is
 * wanted; Receive, Send, Accept and ResumeReceive set them again. Errors are reported the platform
 * way: the last error is set and SOCKET_ERROR or false is returned. A current loop must exist
 * before Listen, Connect or Accept, because registration goes through CEventLoop::current().
 */
#include "platform/AsyncSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SocketErrors.h"

namespace {
// How long accepting pauses when the process has no descriptor left; a retry then finds one once
// another connection has closed, without spinning on a listening socket that stays readable.
constexpr int kAcceptRetryMs = 100;
constexpr std::uint32_t kIn = EPOLLIN;
constexpr std::uint32_t kOut = EPOLLOUT;
constexpr std::uint32_t kPeerClosed = EPOLLRDHUP;
constexpr std::uint32_t kUrgent = EPOLLPRI;

// Dereferences the current loop without a check, so callers need a loop to exist.
CEventLoop& loop() { return *CEventLoop::current(); }

// Always returns SOCKET_ERROR; bool methods use it as "failWith(e), false" to set the error and
// return false in one statement.
int failWith(int error) {
  WSASetLastError(error);
  return CAsyncSocket::SOCKET_ERROR;
}

// Only IPv4 is handled; the port is converted from network to host order, so a bound 8080 comes
// back as 8080.
bool toAddress(const sockaddr_in& address, std::string& text, unsigned& port) {
  char buffer[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer)) return false;
  text = buffer;
  port = ntohs(address.sin_port);
  return true;
}
}  // namespace

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket() { Close(); }

bool CAsyncSocket::Create(unsigned port, const char* address) {
  // A socket that is already open cannot be created again; Close first.
  if (fd_ >= 0) return failWith(WSAEINVAL), false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failWith(socketErrorFromErrno(errno)), false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // A null address keeps INADDR_ANY; text that is not a dotted IPv4 address fails with WSAEINVAL
  // and the new descriptor is closed.
  if (address && inet_pton(AF_INET, address, &local.sin_addr) != 1) {
    close(fd);
    return failWith(WSAEINVAL), false;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // errno is captured before close, which may overwrite it.
    int error = socketErrorFromErrno(errno);
    close(fd);
    return failWith(error), false;
  }
  fd_ = fd;
  role_ = Role::created;
  return true;
}

bool CAsyncSocket::Listen(int backlog) {
  if (role_ != Role::created) return failWith(WSAEINVAL), false;
  if (listen(fd_, backlog) != 0) return failWith(socketErrorFromErrno(errno)), false;
  role_ = Role::listening;
  // Arms the first accept notification; watchSelf then registers the descriptor for readability.
  acceptArmed_ = true;
  watchSelf();
  return true;
}

bool CAsyncSocket::Accept(CAsyncSocket& connected) {
  // The target must be closed, otherwise its descriptor would be overwritten.
  if (role_ != Role::listening || connected.fd_ >= 0) return failWith(WSAEINVAL), false;
  int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    WSASetLastError(socketErrorFromErrno(error));
    // Out of descriptors or memory, the listening socket stays readable; accepting is paused on a
    // timer instead of being re-armed, which would spin.
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      pauseAccepting();
    } else {
      // Other failures, such as would-block when the connection is already gone, simply re-arm the
      // notification.
      acceptArmed_ = true;
      ensureArmed();
    }
    return false;
  }
  acceptArmed_ = true;
  ensureArmed();
  // The accepted socket registers itself with read, write and out-of-band notifications armed.
  connected.attachConnected(fd);
  return true;
}

bool CAsyncSocket::Connect(const char* address, unsigned port) {
  if (role_ != Role::created) return failWith(WSAEINVAL), false;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address, &remote.sin_addr) != 1) return failWith(WSAEINVAL), false;
  // A non-blocking connect normally fails with EINPROGRESS; that case carries on, any other error
  // is returned.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    return failWith(socketErrorFromErrno(errno)), false;
  }
  role_ = Role::connecting;
  watchSelf();
  // Returns would-block even when the connect finished at once; the result always arrives through
  // handleConnecting and OnConnect.
  return failWith(WSAEWOULDBLOCK), false;
}

int CAsyncSocket::Receive(void* buffer, int length) {
  // A negative length is read as zero, so the call returns 0 without touching the buffer.
  iovec part{buffer, static_cast<size_t>(length > 0 ? length : 0)};
  return Receive(&part, 1);
}

int CAsyncSocket::Receive(iovec* parts, int count) {
  if (role_ != Role::connected) return failWith(WSAENOTCONN);
  // The read notification is re-armed before reading, so the next readable event reaches OnReceive
  // again even when this read drains everything.
  readArmed_ = !closeReported_;
  ensureArmed();
  size_t wanted = 0;
  for (int i = 0; i < count; ++i) wanted += parts[i].iov_len;
  if (wanted == 0) return 0;  // nothing asked, nothing read; the last error stays as it was
  // After the end of the stream was seen nothing more is read; the still-pending readable event is
  // turned into OnClose(0) by handleConnected.
  if (endOfStream_) return failWith(WSAEWOULDBLOCK);
  ssize_t n = readv(fd_, parts, count);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) {
    // The end of the stream is told as OnClose(0) on the next step, never as data.
    endOfStream_ = true;
    return failWith(WSAEWOULDBLOCK);
  }
  return failWith(socketErrorFromErrno(errno));
}

int CAsyncSocket::Send(const void* buffer, int length) {
  iovec part{const_cast<void*>(buffer), static_cast<size_t>(length > 0 ? length : 0)};
  return Send(&part, 1);
}

int CAsyncSocket::Send(const iovec* parts, int count) {
  if (role_ != Role::connected) return failWith(WSAENOTCONN);
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = static_cast<size_t>(count);
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE signal.
  ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  int error = errno;
  // Only a refused send arms the write notification; a partial send returns its count and leaves
  // it unarmed.
  if (error == EAGAIN || error == EWOULDBLOCK) {
    writeArmed_ = true;
    ensureArmed();
  }
  return failWith(socketErrorFromErrno(error));
}

bool CAsyncSocket::ShutDown(int how) {
  if (fd_ < 0) return failWith(WSAENOTSOCK), false;
  // Any value other than receives or sends shuts down both directions.
  int mode = how == receives ? SHUT_RD : how == sends ? SHUT_WR : SHUT_RDWR;
  if (shutdown(fd_, mode) != 0) return failWith(socketErrorFromErrno(errno)), false;
  return true;
}

void CAsyncSocket::Close() {
  // Without a current loop the registration and timer are left as they are; the fields are still
  // reset.
  if (registration_ != 0 && CEventLoop::current()) loop().unwatch(registration_);
  if (acceptRetry_ != 0 && CEventLoop::current()) loop().stopTimer(acceptRetry_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  role_ = Role::none;
  registration_ = 0;
  mask_ = 0;
  // Every flag is cleared, so the object can be Created again afterwards.
  readArmed_ = writeArmed_ = acceptArmed_ = oobArmed_ = false;
  endOfStream_ = closeReported_ = hangUpParked_ = false;
  acceptRetry_ = 0;
}

void CAsyncSocket::ResumeReceive() {
  if (role_ != Role::connected || closeReported_) return;
  readArmed_ = true;
  ensureArmed();
}

bool CAsyncSocket::GetPeerName(std::string& address, unsigned& port) const {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
    return failWith(socketErrorFromErrno(fd_ < 0 ? ENOTSOCK : errno)), false;
  }
  return toAddress(peer, address, port);
}

bool CAsyncSocket::GetSockName(std::string& address, unsigned& port) const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    return failWith(socketErrorFromErrno(fd_ < 0 ? ENOTSOCK : errno)), false;
  }
  return toAddress(local, address, port);
}

bool CAsyncSocket::SetSockOpt(int option, const void* value, int length, int level) {
  if (fd_ < 0) return failWith(WSAENOTSOCK), false;
  if (setsockopt(fd_, level, option, value, static_cast<socklen_t>(length)) != 0) {
    return failWith(socketErrorFromErrno(errno)), false;
  }
  return true;
}

void CAsyncSocket::attachConnected(int fd) {
  fd_ = fd;
  role_ = Role::connected;
  readArmed_ = true;
  // Writing is armed here, so the accepted socket also gets the one OnSend after the connection.
  writeArmed_ = true;  // the one write notification after the connection is made
  oobArmed_ = true;
  watchSelf();
}

void CAsyncSocket::watchSelf() {
  mask_ = desiredMask();
  // Takes a fresh registration id each time, so events queued for an earlier registration never
  // reach this socket.
  registration_ = loop().watch(fd_, mask_, this);
}

std::uint32_t CAsyncSocket::desiredMask() const {
  switch (role_) {
    case Role::listening:
      // With accept disarmed the listening socket asks for no events at all.
      return acceptArmed_ ? kIn : 0u;
    case Role::connecting:
      return kOut;
    case Role::connected:
      // Peer-closed interest goes with read interest, so an orderly close is noticed even with no
      // bytes left.
      return (readArmed_ && !closeReported_ ? kIn | kPeerClosed : 0u) | (writeArmed_ ? kOut : 0u) |
             (oobArmed_ ? kUrgent : 0u);
    default:
      return 0;
  }
}

// Arming only ever adds interest at once; interest no longer wanted is dropped lazily when its event
// comes, so the common read-then-Receive path costs no extra system call.
void CAsyncSocket::ensureArmed() {
  if (fd_ < 0) return;
  if (hangUpParked_ && readArmed_) {
    // A hang-up cannot be masked, so the socket left the loop while nobody read; come back now.
    hangUpParked_ = false;
    watchSelf();
    return;
  }
  // Only missing bits lead to a call: with mask_ kIn|kOut and a desired kIn, nothing changes here
  // and kOut is dropped when its event comes.
  if (registration_ != 0 && (desiredMask() & ~mask_) != 0) updateMask();
}

void CAsyncSocket::updateMask() {
  std::uint32_t wanted = desiredMask();
  // A parked or unregistered socket has no registration to modify.
  if (wanted == mask_ || registration_ == 0) return;
  mask_ = wanted;
  loop().modify(registration_, mask_);
}

void CAsyncSocket::pauseAccepting() {
  acceptArmed_ = false;
  updateMask();
  // A retry that is already pending is not started again.
  if (acceptRetry_ != 0) return;
  acceptRetry_ = loop().startTimer(
      kAcceptRetryMs,
      [this] {
        // The id is cleared first, so Close never stops a timer that has already fired.
        acceptRetry_ = 0;
        acceptArmed_ = true;
        ensureArmed();
      },
      false);
}

int CAsyncSocket::takeSocketError() const {
  int error = 0;
  socklen_t size = sizeof error;
  // Reading SO_ERROR also clears the pending error; the result is 0 when there is none.
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
  return socketErrorFromErrno(error);
}

bool CAsyncSocket::alive(RegistrationId registration) {
  // Must not touch members: the handler may have destroyed this object.
  return CEventLoop::current()->isWatched(registration);
}

void CAsyncSocket::handleIoEvents(std::uint32_t events) {
  switch (role_) {
    case Role::listening:
      handleListening(events);
      break;
    case Role::connecting:
      handleConnecting(events);
      break;
    case Role::connected:
      handleConnected(events);
      break;
    default:
      break;
  }
}

void CAsyncSocket::handleListening(std::uint32_t events) {
  if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) == 0) return;
  // Interest that is no longer wanted is dropped now, because it was never removed when Accept was
  // not called.
  if (!acceptArmed_) {
    updateMask();
    return;
  }
  // Cleared before the handler, so only Accept arms the next notification.
  acceptArmed_ = false;
  OnAccept(0);  // last action: the handler may destroy this socket
}

void CAsyncSocket::handleConnecting(std::uint32_t events) {
  if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) return;
  int error = takeSocketError();
  if (error != 0) {
    // On failure the socket leaves the loop and goes back to created, which is the state Connect
    // requires for another attempt.
    loop().unwatch(registration_);
    registration_ = 0;
    role_ = Role::created;
    OnConnect(error);
    return;
  }
  role_ = Role::connected;
  readArmed_ = true;
  // Writing stays unarmed because OnSend is called directly below; updateMask swaps kOut for read,
  // peer-closed and urgent interest.
  writeArmed_ = false;
  oobArmed_ = true;
  updateMask();
  // The id is kept before the handler, because alive must not read members after OnConnect.
  RegistrationId self = registration_;
  OnConnect(0);
  if (!alive(self)) return;
  OnSend(0);
}

void CAsyncSocket::handleConnected(std::uint32_t events) {
  RegistrationId self = registration_;
  // A pending socket error closes at once with hangUp set, so the socket leaves the loop and no
  // other handler runs.
  if (!closeReported_ && (events & EPOLLERR)) {
    int error = takeSocketError();
    if (error != 0) return reportClose(error, true);
  }
  if ((events & EPOLLOUT) && writeArmed_) {
    writeArmed_ = false;
    OnSend(0);
    if (!alive(self)) return;
  }
  if (!closeReported_ && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
    // Once Receive has met the end of the stream, the next readable event reports the close
    // instead of another OnReceive.
    if (endOfStream_) return reportClose(0, (events & EPOLLHUP) != 0);
    if (readArmed_) {
      readArmed_ = false;
      OnReceive(0);
      if (!alive(self)) return;
    }
  }
  if ((events & EPOLLPRI) && oobArmed_) {
    oobArmed_ = false;
    OnOutOfBandData(0);
    if (!alive(self)) return;
  }
  // With a hang-up and no one reading, the socket is unregistered; otherwise the loop would
  // dispatch the unmaskable hang-up every step. ensureArmed registers it again when reading is
  // re-armed.
  if ((events & EPOLLHUP) && !readArmed_ && !closeReported_) {
    loop().unwatch(registration_);
    registration_ = 0;
    hangUpParked_ = true;
    return;
  }
  updateMask();
}

void CAsyncSocket::reportClose(int error, bool hangUp) {
  // Set before anything else, so OnClose comes only once: desiredMask and handleConnected both
  // check it.
  closeReported_ = true;
  readArmed_ = false;
  if (hangUp) {
    // Nothing more will come; a hang-up stays readable forever, so leave the loop.
    loop().unwatch(registration_);
    registration_ = 0;
  } else {
    // closeReported_ removes the read and peer-closed bits here; write and out-of-band interest
    // may remain.
    updateMask();
  }
  OnClose(error);  // last action
}
