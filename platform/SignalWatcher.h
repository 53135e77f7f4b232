#pragma once
// Brings SIGTERM and SIGINT to the event loop as ordinary events (a signalfd), so nothing is done
// inside a signal handler. Construct it before any other thread starts.
#include <functional>

#include "platform/EventLoop.h"

class CSignalWatcher : private CIoHandler {
 public:
  /// onSignal runs on the loop's thread with the signal number.
  explicit CSignalWatcher(std::function<void(int)> onSignal);
  ~CSignalWatcher() override;

 private:
  void handleIoEvents(std::uint32_t events) override;

  std::function<void(int)> onSignal_;
  int fd_ = -1;
  RegistrationId registration_ = 0;
};
