// The event loop: dispatch through registration tokens, timers on an injected clock, posted work.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/MessageWindow.h"

namespace {

/// A descriptor watched by the loop that records what it was told and may run an action.
struct Watched : CIoHandler {
  // Registers in the constructor and unregisters in the destructor, so destroying a Watched
  // removes its token from the loop. loop and log are held by reference and must outlive it.
  Watched(CEventLoop& loop, int fd, std::vector<std::string>& log, std::string name)
      : loop(loop), fd(fd), log(log), name(std::move(name)) {
    id = loop.watch(fd, EPOLLIN, this);
  }
  ~Watched() override { loop.unwatch(id); }
  // The name is logged before the action runs, so a handler that destroys something still appears
  // in the log.
  void handleIoEvents(std::uint32_t) override {
    log.push_back(name);
    if (action) action();
  }
  CEventLoop& loop;
  int fd;
  std::vector<std::string>& log;
  std::string name;
  RegistrationId id = 0;
  std::function<void()> action;
};

struct SocketPair {
  // A Unix stream pair: writing to fds[1] makes fds[0] readable.
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~SocketPair() {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  // One byte is enough for EPOLLIN; the write's result is not checked.
  void makeReadable() { [[maybe_unused]] ssize_t n = write(fds[1], "x", 1); }
  int fds[2] = {-1, -1};
};

TEST(EventLoop, HandlerDestroyingAnotherRegistrationInTheSameBatchIsNotCalledAgain) {
  CManualClock clock;
  CEventLoop loop(&clock);
  std::vector<std::string> log;
  SocketPair a, b;
  auto first = std::make_unique<Watched>(loop, a.fds[0], log, "first");
  auto second = std::make_unique<Watched>(loop, b.fds[0], log, "second");
  // Whichever runs first destroys the other; both are readable in the same batch.
  first->action = [&] { second.reset(); };
  second->action = [&] { first.reset(); };
  a.makeReadable();
  b.makeReadable();
  loop.runOnce(0);
  // Both descriptors are ready in one runOnce. Whichever handler runs first destroys the other,
  // whose pending event must be dropped, which leaves one log entry.
  ASSERT_EQ(log.size(), 1u);
}

TEST(EventLoop, DescriptorNumberReusedWithinOneBatchNeverReachesTheNewObject) {
  CManualClock clock;
  CEventLoop loop(&clock);
  std::vector<std::string> log;
  SocketPair a;
  auto b = std::make_unique<SocketPair>();
  auto closer = std::make_unique<Watched>(loop, a.fds[0], log, "closer");
  auto victim = std::make_unique<Watched>(loop, b->fds[0], log, "victim");
  std::unique_ptr<SocketPair> reused;
  std::unique_ptr<Watched> newcomer;
  // Closing b frees its descriptor numbers, and the next socketpair takes the lowest free numbers,
  // so one of the new pair reuses the old number.
  auto closeVictimAndReuseItsNumber = [&] {
    int number = b->fds[0];
    victim.reset();
    b.reset();
    reused = std::make_unique<SocketPair>();
    // The new descriptor takes the freed number and is readable at once, but its event is not in
    // this batch: only the old one was.
    ASSERT_TRUE(reused->fds[0] == number || reused->fds[1] == number);
    int fd = reused->fds[0] == number ? reused->fds[0] : reused->fds[1];
    // The registration on the reused number gets a new token, so the stale event from this batch
    // must not reach it.
    newcomer = std::make_unique<Watched>(loop, fd, log, "newcomer");
  };
  closer->action = closeVictimAndReuseItsNumber;
  // If victim runs before closer, it logs this line instead; in either order "newcomer" must never
  // appear.
  victim->action = [&] { log.push_back("victim ran before closer"); };
  a.makeReadable();
  b->makeReadable();
  loop.runOnce(0);
  for (const std::string& entry : log) EXPECT_NE(entry, "newcomer");
}

TEST(EventLoop, TimersFollowTheInjectedClockAndCoalesceMissedTicks) {
  CManualClock clock;
  CEventLoop loop(&clock);
  int fast = 0, slow = 0, once = 0;
  loop.startTimer(20, [&] { ++fast; });
  loop.startTimer(100, [&] { ++slow; });
  loop.startTimer(50, [&] { ++once; }, false);
  // Ten 20 ms steps: the 20 ms timer fires 10 times, the 100 ms timer fires at 100 and 200 for a
  // count of 2, and the 50 ms one-shot fires once, at the step reaching 60.
  for (int i = 0; i < 10; ++i) {
    clock.advance(20);
    loop.runOnce(0);
  }
  EXPECT_EQ(fast, 10);
  EXPECT_EQ(slow, 2);
  EXPECT_EQ(once, 1);
  clock.advance(1000);  // one late step fires each periodic timer once, not ten times
  loop.runOnce(0);
  EXPECT_EQ(fast, 11);
  EXPECT_EQ(slow, 3);
}

// Both timers fall due in the same step. The first stops the second, which then must not run.
TEST(EventLoop, TimerStoppedByAnEarlierCallbackInTheSameStepDoesNotRun) {
  CManualClock clock;
  CEventLoop loop(&clock);
  int ran = 0;
  TimerId second = 0;
  loop.startTimer(20, [&] { loop.stopTimer(second); });
  // second is assigned before any step, so the first callback's by-reference capture sees the real
  // id.
  second = loop.startTimer(20, [&] { ++ran; });
  clock.advance(20);
  loop.runOnce(0);
  EXPECT_EQ(ran, 0);
}

struct RecordingWindow : CMessageWindow {
  explicit RecordingWindow(std::vector<std::string>& log) : log(log) {}
  // Records each message as "message:wParam" and returns 0.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
    log.push_back(std::to_string(message) + ":" + std::to_string(wParam));
    return 0;
  }
  std::vector<std::string>& log;
};

TEST(EventLoop, PostedMessagesArriveInOrderAndNotAfterTheWindowIsGone) {
  CManualClock clock;
  CEventLoop loop(&clock);
  std::vector<std::string> log;
  auto window = std::make_unique<RecordingWindow>(log);
  HWND handle = window->handle();
  EXPECT_TRUE(IsWindow(handle));
  PostMessage(handle, 7, 1, 0);
  PostMessage(handle, 7, 2, 0);
  PostMessage(handle, 8, 3, 0);
  loop.runOnce(0);
  // The three posted messages arrive in posting order within one step.
  EXPECT_EQ(log, (std::vector<std::string>{"7:1", "7:2", "8:3"}));

  PostMessage(handle, 9, 4, 0);
  // Destroying the window invalidates the handle and discards its queued message 9, and posting to
  // the stale handle fails.
  window.reset();
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(PostMessage(handle, 9, 5, 0));
  loop.runOnce(0);
  EXPECT_EQ(log.size(), 3u);
}

TEST(EventLoop, WindowTimerDeliversWmTimerWithItsId) {
  CManualClock clock;
  CEventLoop loop(&clock);
  std::vector<std::string> log;
  RecordingWindow window(log);
  // The window timer runs on the loop's clock, so each 100 ms step gives one WM_TIMER carrying id
  // 102 as wParam.
  SetTimer(window.handle(), 102, 100);
  for (int i = 0; i < 3; ++i) {
    clock.advance(100);
    loop.runOnce(0);
  }
  // After KillTimer, the next due time passes without a message.
  KillTimer(window.handle(), 102);
  clock.advance(100);
  loop.runOnce(0);
  EXPECT_EQ(log, (std::vector<std::string>(3, std::to_string(WM_TIMER) + ":102")));
}

TEST(EventLoop, LoopDescriptorBecomesReadableWhenWorkWaits) {
  CEventLoop loop;  // real clock: the timerfd and the eventfd live inside the epoll set
  pollfd idle{loop.fd(), POLLIN, 0};
  // With nothing pending, the loop descriptor is not readable.
  EXPECT_EQ(poll(&idle, 1, 0), 0);
  loop.post([] {});
  pollfd posted{loop.fd(), POLLIN, 0};
  // Posted work makes it readable at once.
  EXPECT_EQ(poll(&posted, 1, 0), 1);
  loop.runOnce(0);
  bool fired = false;
  // A 5 ms one-shot on the real clock; poll waits up to 1 s for the descriptor to become readable.
  loop.startTimer(5, [&] { fired = true; }, false);
  pollfd timer{loop.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&timer, 1, 1000), 1);
  loop.runOnce(0);
  EXPECT_TRUE(fired);
}

}  // namespace
