#pragma once
// The one event thread: epoll (level-triggered), a timerfd for timers and an eventfd for posted work,
// so the whole loop is one pollable descriptor (fd()) that a GUI toolkit can watch.
//
// Registrations are tokens, not descriptors: each watched descriptor gets a fresh id that is stored
// in the epoll data and looked up again before every dispatch, so a handler may close or destroy any
// object, and a descriptor number reused within one batch never reaches the old object.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"

using RegistrationId = std::uint64_t;
using TimerId = std::uint64_t;

/// Receives the epoll events of one watched descriptor.
class CIoHandler {
 public:
  virtual ~CIoHandler() = default;
  virtual void handleIoEvents(std::uint32_t events) = 0;
};

class CEventLoop {
 public:
  /// clock: null uses the steady clock. The loop becomes the process's current loop.
  explicit CEventLoop(CClock* clock = nullptr);
  ~CEventLoop();
  CEventLoop(const CEventLoop&) = delete;
  CEventLoop& operator=(const CEventLoop&) = delete;

  /// The loop that the platform's free functions (PostMessage, timers, sockets) use.
  static CEventLoop* current();

  /// Readable whenever the loop has work; watch it and call runOnce(0) when it is.
  int fd() const { return epollFd_; }

  RegistrationId watch(int fd, std::uint32_t events, CIoHandler* handler);
  void modify(RegistrationId id, std::uint32_t events);
  void unwatch(RegistrationId id);
  bool isWatched(RegistrationId id) const { return registrations_.count(id) != 0; }

  /// Calls callback every periodMs (or once when repeat is false). Missed ticks are coalesced.
  TimerId startTimer(int periodMs, std::function<void()> callback, bool repeat = true);
  void stopTimer(TimerId id);

  /// Runs work on a later step, in the order posted.
  void post(std::function<void()> work);

  /// Frees an object after the current step's handlers have returned.
  template <class T>
  void deferDelete(std::unique_ptr<T> object) {
    if (object) deferred_.emplace_back(std::move(object));
  }

  /// One step: waits up to timeoutMs (-1: until something happens) for events, dispatches them, runs
  /// due timers and posted work, then frees deferred objects. Returns the number of handlers run.
  int runOnce(int timeoutMs);
  /// Runs steps until quit().
  void run();
  void quit() { quit_ = true; }
  bool quitRequested() const { return quit_; }

  std::int64_t nowMs() const { return clock_->nowMs(); }
  CClock& clock() { return *clock_; }

  /// Scripted poller for unit tests: the registration is reported with these events on the next step,
  /// as if the kernel had said so.
  void injectEvents(RegistrationId id, std::uint32_t events);

  /// Asserts that the caller runs on the loop's thread.
  void assertInLoopThread() const;

 private:
  struct Registration {
    int fd;
    CIoHandler* handler;
  };
  struct Timer {
    std::int64_t due;
    int periodMs;
    bool repeat;
    std::function<void()> callback;
  };

  int dispatchIo(int timeoutMs);
  int runDueTimers();
  int runPosted();
  void armTimerFd();
  int waitTimeout(int requestedMs) const;

  CSteadyClock steadyClock_;
  CClock* clock_;
  int epollFd_ = -1;
  int timerFd_ = -1;
  int wakeFd_ = -1;
  std::thread::id thread_;
  bool quit_ = false;

  RegistrationId nextRegistration_ = 3;  // 1 and 2 tag the timerfd and the eventfd
  std::unordered_map<RegistrationId, Registration> registrations_;
  std::vector<std::pair<RegistrationId, std::uint32_t>> injected_;

  TimerId nextTimer_ = 1;
  std::map<TimerId, Timer> timers_;

  std::vector<std::function<void()>> posted_;
  std::vector<std::shared_ptr<void>> deferred_;
};
