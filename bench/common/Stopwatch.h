#pragma once
// Monotonic time in seconds, and a deadline that bounds every wait of the load tools.
#include <chrono>

namespace bench {

inline double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class Deadline {
 public:
  explicit Deadline(double seconds) : end_(nowSeconds() + seconds) {}
  bool expired() const { return nowSeconds() >= end_; }
  /// Milliseconds left, for poll and epoll timeouts; at most capMs.
  int leftMs(int capMs) const {
    double left = (end_ - nowSeconds()) * 1000.0;
    if (left <= 0) return 0;
    return left > capMs ? capMs : static_cast<int>(left) + 1;
  }

 private:
  double end_;
};

}  // namespace bench
