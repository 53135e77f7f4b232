// Fuzz target: the bytes of one node connection, cut into pieces the input chooses, framed by a real
// control stream over loopback. What the stream queues must be what a plain reading of the headers
// gives, packet for packet; a length below 20 must end the connection with the framing error; bytes
// of an unfinished packet must wait in the buffer.
//
// Input: two bytes choose how the rest is cut (a seed and a largest piece), the rest is the stream.
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/TcpControlStream.h"
#include "platform/EventLoop.h"
#include "platform/MessageWindow.h"
#include "platform/SocketErrors.h"

namespace {

constexpr std::uint32_t kSlot = 33024;
// Each piece is read and pumped before the next is written, so at most about 100 packets wait in the
// receive queue at once and none is refused for a full queue.
constexpr std::size_t kLargestPiece = 1990;
constexpr std::size_t kPieceSizes[] = {1, 3, 7, 19, 20, 21, 64, 333, kLargestPiece};

std::uint32_t le32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

/// What framing the whole stream must give, read straight from the headers.
struct Expected {
  std::vector<std::vector<std::uint8_t>> queued;  ///< packets that fit a queue slot, in order
  int framed = 0;                                 ///< every packet framed, queued or not
  bool malformed = false;
  std::size_t leftover = 0;
};

Expected frame(const std::uint8_t* bytes, std::size_t size) {
  Expected expected;
  std::size_t at = 0;
  while (size - at >= 20) {
    std::uint32_t total = le32(bytes + at + 4) + le32(bytes + at + 8);
    if (total < 20) {
      expected.malformed = true;
      break;
    }
    if (size - at < total) break;
    if (total <= kSlot) expected.queued.emplace_back(bytes + at, bytes + at + total);
    ++expected.framed;
    at += total;
  }
  expected.leftover = size - at;
  return expected;
}

struct Parent : CTcpControlStreamParent {
  void notifyOnAccept(int) override {}
  void notifyOnConnect(int) override {}
  void notifyOnClose(int) override { ++closes; }
  void notifyOnError(int, int error) override {
    ++errors;
    lastError = error;
  }
  int errors = 0;
  int closes = 0;
  int lastError = 0;
};

struct Listener : CAsyncSocket {
  void OnAccept(int) override { waiting = true; }
  bool waiting = false;
};

struct Counter : CMessageWindow {
  LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
    if (message == WM_STREAM_PACKET) ++posted;
    return 0;
  }
  int posted = 0;
};

/// One loop, one listening socket and one stream for the whole run; each input gets a fresh connection.
struct Rig {
  Rig() {
    if (!listener.Create(0, "127.0.0.1") || !listener.Listen(5)) std::abort();
    std::string address;
    listener.GetSockName(address, port);
  }

  CEventLoop loop;
  Listener listener;
  unsigned port = 0;
  CTcpControlStream stream;
  Parent parent;
  Counter counter;
  std::vector<std::vector<std::uint8_t>> received;
};

Rig* rig = nullptr;

// The fuzzer's timeout alarm interrupts system calls now and then; a connect or a send it cuts short
// goes on, it is not a failure of the stream under test.
int connectClient() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(rig->port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) std::abort();
  if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINTR) std::abort();
    pollfd writable{fd, POLLOUT, 0};
    for (int wait = 0; wait < 100 && poll(&writable, 1, 100) <= 0; ++wait) {
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) std::abort();
  }
  return fd;
}

void sendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  for (int attempt = 0; size > 0 && attempt < 1000; ++attempt) {
    ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR) std::abort();
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  if (size > 0) std::abort();
}

void acceptStream() {
  for (int step = 0; step < 100 && !rig->listener.waiting; ++step) rig->loop.runOnce(0);
  rig->listener.waiting = false;
  if (!rig->listener.Accept(rig->stream)) std::abort();
  rig->stream.parent = &rig->parent;
  rig->stream.id = 1;
  rig->stream.notifyWindow = rig->counter.handle();
  rig->stream.state = CTcpControlStream::kConnected;
}

void drainQueue() {
  static std::vector<std::uint8_t> slot(kSlot);
  std::uint32_t length = 0;
  while (rig->stream.recvQueue.deqEntry(slot.data(), &length)) {
    rig->received.emplace_back(slot.begin(), slot.begin() + length);
  }
}

int unread(int fd) {
  int pending = 0;
  ioctl(fd, FIONREAD, &pending);
  return pending;
}

/// Runs the loop until the stream has read everything sent so far.
void settle() {
  for (int step = 0; step < 50; ++step) {
    rig->loop.runOnce(0);
    drainQueue();
    if (unread(rig->stream.handle()) == 0) break;
  }
}

void feed(int client, const std::uint8_t* bytes, std::size_t size, std::uint8_t seed, std::size_t largest) {
  std::uint32_t state = seed * 2654435761u + 1;
  std::size_t at = 0;
  while (at < size && rig->parent.errors == 0) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::size_t piece = std::min<std::size_t>(1 + state % largest, size - at);
    sendAll(client, bytes + at, piece);
    at += piece;
    settle();
  }
}

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "control_framing: %s\n", what);
  std::abort();
}

void reset(int client) {
  // A reset leaves no TIME_WAIT behind, so a long run does not fill the port space.
  linger abort{1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(client);
  rig->stream.Close();
  rig->stream.recvLength = 0;
  drainQueue();
  rig->loop.runOnce(0);  // posted messages of this input
  rig->received.clear();
  rig->parent = Parent();
  rig->counter.posted = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The center's trace lines go to standard output; the fuzzer reports on standard error.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  rig = new Rig();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint8_t seed = data[0];
  std::size_t largest = kPieceSizes[data[1] % (sizeof kPieceSizes / sizeof kPieceSizes[0])];
  const std::uint8_t* bytes = data + 2;
  std::size_t length = size - 2;
  Expected expected = frame(bytes, length);

  int client = connectClient();
  acceptStream();
  feed(client, bytes, length, seed, largest);
  rig->loop.runOnce(0);  // delivers the posted WM_STREAM_PACKET messages

  check(rig->received == expected.queued, "queued packets differ from the headers' framing");
  check(rig->counter.posted == expected.framed, "one WM_STREAM_PACKET per framed packet");
  check(rig->parent.closes == 0, "no close without the peer closing");
  if (expected.malformed) {
    check(rig->parent.errors == 1 && rig->parent.lastError == WSAECONNABORTED, "a length below 20 ends the node once");
  } else {
    check(rig->parent.errors == 0, "no error on well-formed lengths");
    check(rig->stream.recvLength == expected.leftover, "an unfinished packet waits in the buffer");
  }
  reset(client);
  return 0;
}
