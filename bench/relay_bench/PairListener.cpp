#include "relay_bench/PairListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

PairListener::PairListener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The port stays 0 so bind takes any free one, and getsockname then reads back which one it was.
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof local;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), size) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(local.sin_port);
}

PairListener::~PairListener() {
  if (fd_ >= 0) close(fd_);
}

int PairListener::acceptOne(int timeoutMs) {
  pollfd wait{fd_, POLLIN, 0};
  // Returns -1 on timeout, on a poll error, or when the listener never opened; poll bounds the
  // wait so accept4 does not block.
  if (fd_ < 0 || poll(&wait, 1, timeoutMs) <= 0) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace bench
