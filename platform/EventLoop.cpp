/*
 * Implements the event loop and the steady clock. One epoll descriptor watches the timerfd, the
 * eventfd and every registered descriptor, and each runOnce step dispatches I/O, then due timers,
 * then posted work, then frees deferred objects. Timers sit in a map, and the timerfd is set to
 * the earliest due time whenever the map changes. Posting work or injecting events writes the
 * eventfd so that a waiting epoll_wait returns. watch and runOnce assert that they run on the
 * thread that constructed the loop.
 */
#include "platform/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <ctime>

namespace {
constexpr RegistrationId kTimerTag = 1;
constexpr RegistrationId kWakeTag = 2;
// More ready descriptors than this stay readable and are reported on a later step, because epoll
// is level-triggered.
constexpr int kMaxEventsPerStep = 256;

CEventLoop* currentLoop = nullptr;
}  // namespace

std::int64_t CSteadyClock::nowMs() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Uses CLOCK_MONOTONIC, the clock of the timerfd, so due times in milliseconds can be passed to
  // it as absolute times.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

CEventLoop::CEventLoop(CClock* clock) : clock_(clock ? clock : &steadyClock_), thread_(std::this_thread::get_id()) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  assert(epollFd_ >= 0 && timerFd_ >= 0 && wakeFd_ >= 0);
  epoll_event timerEvent{};
  timerEvent.events = EPOLLIN;
  timerEvent.data.u64 = kTimerTag;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, timerFd_, &timerEvent);
  epoll_event wakeEvent{};
  wakeEvent.events = EPOLLIN;
  wakeEvent.data.u64 = kWakeTag;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wakeEvent);
  // The most recently constructed loop becomes the current one.
  currentLoop = this;
}

CEventLoop::~CEventLoop() {
  // Deferred objects are freed first, while this loop is still current and its maps and
  // descriptors exist, so their destructors can still unwatch.
  deferred_.clear();
  close(wakeFd_);
  close(timerFd_);
  close(epollFd_);
  if (currentLoop == this) currentLoop = nullptr;
}

CEventLoop* CEventLoop::current() { return currentLoop; }

void CEventLoop::assertInLoopThread() const { assert(std::this_thread::get_id() == thread_); }

RegistrationId CEventLoop::watch(int fd, std::uint32_t events, CIoHandler* handler) {
  assertInLoopThread();
  RegistrationId id = nextRegistration_++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  // A failed epoll_ctl returns 0, which no registration uses, since ids start at 3.
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  registrations_[id] = Registration{fd, handler};
  return id;
}

void CEventLoop::modify(RegistrationId id, std::uint32_t events) {
  auto it = registrations_.find(id);
  if (it == registrations_.end()) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, it->second.fd, &event);
}

void CEventLoop::unwatch(RegistrationId id) {
  auto it = registrations_.find(id);
  if (it == registrations_.end()) return;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  registrations_.erase(it);
}

TimerId CEventLoop::startTimer(int periodMs, std::function<void()> callback, bool repeat) {
  TimerId id = nextTimer_++;
  timers_[id] = Timer{clock_->nowMs() + periodMs, periodMs, repeat, std::move(callback)};
  armTimerFd();
  return id;
}

void CEventLoop::stopTimer(TimerId id) {
  timers_.erase(id);
  armTimerFd();
}

void CEventLoop::post(std::function<void()> work) {
  bool wasEmpty = posted_.empty();
  posted_.push_back(std::move(work));
  // Only the first item in an empty queue writes the eventfd; later items ride on the same
  // wake-up.
  if (wasEmpty) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
  }
}

void CEventLoop::injectEvents(RegistrationId id, std::uint32_t events) {
  injected_.emplace_back(id, events);
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

int CEventLoop::runOnce(int timeoutMs) {
  assertInLoopThread();
  int handled = dispatchIo(timeoutMs);
  handled += runDueTimers();
  handled += runPosted();
  deferred_.clear();
  return handled;
}

void CEventLoop::run() {
  while (!quit_) runOnce(-1);
}

int CEventLoop::waitTimeout(int requestedMs) const {
  // Pending posted work or injected events make the wait return at once.
  if (!posted_.empty() || !injected_.empty()) return 0;
  // A manual clock never lets the wait stop for timers: its deadlines are checked only on the next
  // step.
  if (timers_.empty() || !clock_->isReal()) return requestedMs;
  std::int64_t earliest = timers_.begin()->second.due;
  for (const auto& [id, timer] : timers_) earliest = std::min(earliest, timer.due);
  std::int64_t untilDue = std::max<std::int64_t>(0, earliest - clock_->nowMs());
  // With a timer due in 40 ms, a request of -1 waits 40 and a request of 10 waits 10.
  if (requestedMs < 0) return static_cast<int>(untilDue);
  return static_cast<int>(std::min<std::int64_t>(requestedMs, untilDue));
}

int CEventLoop::dispatchIo(int timeoutMs) {
  epoll_event events[kMaxEventsPerStep];
  int count = epoll_wait(epollFd_, events, kMaxEventsPerStep, waitTimeout(timeoutMs));
  if (count < 0) count = 0;  // EINTR: a signal arrived; the caller's next step goes on

  std::vector<std::pair<RegistrationId, std::uint32_t>> batch;
  batch.reserve(count + injected_.size());
  for (int i = 0; i < count; ++i) {
    RegistrationId id = events[i].data.u64;
    if (id == kTimerTag) {
      std::uint64_t expirations;
      // The counters are read so that the timerfd and eventfd stop being readable; their values
      // are not needed.
      [[maybe_unused]] ssize_t n = read(timerFd_, &expirations, sizeof expirations);
    } else if (id == kWakeTag) {
      std::uint64_t wakes;
      [[maybe_unused]] ssize_t n = read(wakeFd_, &wakes, sizeof wakes);
    } else {
      std::uint32_t mask = events[i].events;
      batch.emplace_back(id, mask);
    }
  }
  // Injected events are dispatched after the kernel's, in the order injected.
  batch.insert(batch.end(), injected_.begin(), injected_.end());
  injected_.clear();

  int handled = 0;
  for (const auto& [id, eventMask] : batch) {
    // An already processed event may have removed this registration: look it up again.
    auto it = registrations_.find(id);
    if (it == registrations_.end()) continue;
    it->second.handler->handleIoEvents(eventMask);
    ++handled;
  }
  return handled;
}

int CEventLoop::runDueTimers() {
  std::int64_t now = clock_->nowMs();
  std::vector<std::pair<std::int64_t, TimerId>> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.due <= now) due.emplace_back(timer.due, id);
  }
  // Timers run in order of due time, and by id when due times are equal.
  std::sort(due.begin(), due.end());
  int handled = 0;
  for (const auto& [when, id] : due) {
    auto it = timers_.find(id);  // an earlier callback may have stopped it
    if (it == timers_.end()) continue;
    // The callback is copied before the timer may be erased, because it may also stop or start
    // timers.
    std::function<void()> callback = it->second.callback;
    if (it->second.repeat) {
      it->second.due += it->second.periodMs;
      // Missed ticks are coalesced: with period 100, due 1000 and now 1350, due becomes 1100,
      // which is still past, so it moves to 1450 and the callback runs only once.
      if (it->second.due <= now) it->second.due = now + it->second.periodMs;
    } else {
      timers_.erase(it);
    }
    callback();
    ++handled;
  }
  if (!due.empty()) armTimerFd();
  return handled;
}

int CEventLoop::runPosted() {
  // Work posted by this work runs on the next step, so one step stays bounded.
  std::vector<std::function<void()>> work;
  work.swap(posted_);
  for (auto& item : work) item();
  return static_cast<int>(work.size());
}

void CEventLoop::armTimerFd() {
  itimerspec spec{};
  if (!timers_.empty() && clock_->isReal()) {
    std::int64_t earliest = timers_.begin()->second.due;
    for (const auto& [id, timer] : timers_) earliest = std::min(earliest, timer.due);
    spec.it_value.tv_sec = earliest / 1000;
    // The extra nanosecond keeps the time nonzero, because an all-zero itimerspec disarms the
    // timerfd; an empty map or a manual clock leaves it zero and so disarms it.
    spec.it_value.tv_nsec = (earliest % 1000) * 1000000 + 1;
  }
  timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}
