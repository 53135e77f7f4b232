/*
 * Drives epoll and a timer heap from one loop. Each pass waits for socket events no longer than
 * the nearest timer, the end time or one second, dispatches them through the token map, then runs
 * every timer that is due. Socket registrations and timers draw from one token counter that starts
 * at 1, so 0 can mean none. Cancelling only erases the timer's entry in timers_, so its heap entry
 * stays and is skipped when it reaches the top.
 */
#include "soak/Reactor.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "common/Stopwatch.h"

namespace soak {

namespace {
constexpr int kEventsPerWait = 512;
}

Reactor::Reactor() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

Reactor::~Reactor() { close(epoll_); }

Token Reactor::watch(int fd, std::uint32_t events, IoHandler* handler) {
  Token token = next_++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  // If epoll_ctl fails, nothing is recorded and the caller gets token 0.
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  watches_[token] = Watch{fd, handler};
  return token;
}

void Reactor::modify(Token token, std::uint32_t events) {
  auto it = watches_.find(token);
  if (it == watches_.end()) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second.fd, &event);
}

void Reactor::unwatch(Token token) {
  auto it = watches_.find(token);
  if (it == watches_.end()) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  watches_.erase(it);
}

Token Reactor::after(double delaySeconds, std::function<void()> work) {
  Token id = next_++;
  timers_[id] = std::move(work);
  schedule_.push(Due{bench::nowSeconds() + std::max(0.0, delaySeconds), id});
  return id;
}

void Reactor::cancel(Token timer) { timers_.erase(timer); }

int Reactor::waitMs(double endTime) const {
  double until = endTime;
  if (!schedule_.empty()) until = std::min(until, schedule_.top().when);
  double ms = (until - bench::nowSeconds()) * 1000.0;
  // ceil rounds up so the wait does not end just before a timer is due: 2.3 ms left gives a 3 ms
  // wait.
  return ms <= 0 ? 0 : static_cast<int>(std::ceil(std::min(ms, 1000.0)));
}

void Reactor::runDueTimers() {
  double now = bench::nowSeconds();
  while (!schedule_.empty() && schedule_.top().when <= now) {
    Token id = schedule_.top().id;
    schedule_.pop();
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled
    // The work is moved out and its entry erased before it runs, so it may schedule or cancel
    // timers, a timer for itself included.
    std::function<void()> work = std::move(it->second);
    timers_.erase(it);
    work();
  }
}

void Reactor::runUntil(double endTime) {
  stopped_ = false;
  epoll_event events[kEventsPerWait];
  while (!stopped_ && bench::nowSeconds() < endTime) {
    int count = epoll_wait(epoll_, events, kEventsPerWait, waitMs(endTime));
    for (int i = 0; i < count; ++i) {
      // An earlier handler of this batch may have removed this registration.
      auto it = watches_.find(events[i].data.u64);
      if (it != watches_.end()) it->second.handler->onEvents(events[i].events);
    }
    runDueTimers();
  }
}

}  // namespace soak
