#pragma once
// The soak tool's own event loop: epoll for sockets, a timer queue, nothing else. Registrations are
// tokens looked up before every call, so a handler may close any link, its own included.
#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>
#include <vector>

namespace soak {

class IoHandler {
 public:
  virtual ~IoHandler() = default;
  virtual void onEvents(std::uint32_t events) = 0;
};

using Token = std::uint64_t;

class Reactor {
 public:
  Reactor();
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  Token watch(int fd, std::uint32_t events, IoHandler* handler);
  void modify(Token token, std::uint32_t events);
  void unwatch(Token token);

  /// Calls work once, delaySeconds from now. Returns a token for cancel().
  Token after(double delaySeconds, std::function<void()> work);
  void cancel(Token timer);

  /// Runs until endTime (steady seconds) or stop().
  void runUntil(double endTime);
  void stop() { stopped_ = true; }

 private:
  struct Watch {
    int fd;
    IoHandler* handler;
  };
  struct Due {
    double when;
    Token id;
    bool operator>(const Due& other) const { return when > other.when || (when == other.when && id > other.id); }
  };

  int waitMs(double endTime) const;
  void runDueTimers();

  int epoll_ = -1;
  Token next_ = 1;
  bool stopped_ = false;
  std::unordered_map<Token, Watch> watches_;
  std::unordered_map<Token, std::function<void()>> timers_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> schedule_;
};

}  // namespace soak
