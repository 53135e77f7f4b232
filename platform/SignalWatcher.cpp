/*
 * Blocks SIGTERM and SIGINT for the calling thread, so they are not delivered the usual way, and
 * reads them instead from a nonblocking signalfd registered with the current event loop. Each
 * signal read is passed to the callback with its number.
 */
#include "platform/SignalWatcher.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

CSignalWatcher::CSignalWatcher(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  fd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  registration_ = CEventLoop::current()->watch(fd_, EPOLLIN, this);
}

CSignalWatcher::~CSignalWatcher() {
  if (CEventLoop* loop = CEventLoop::current()) loop->unwatch(registration_);
  close(fd_);
}

void CSignalWatcher::handleIoEvents(std::uint32_t) {
  signalfd_siginfo info{};
  // Drains every queued signal; once none are left, the nonblocking read fails and the loop ends.
  while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    onSignal_(static_cast<int>(info.ssi_signo));
  }
}
