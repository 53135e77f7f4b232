#pragma once
// The time source of the event loop. Tests give the loop a manual clock and advance it, so timers
// are driven without sleeping.
#include <cstdint>

class CClock {
 public:
  virtual ~CClock() = default;
  /// Milliseconds on a monotonic scale.
  virtual std::int64_t nowMs() const = 0;
  /// True when the loop may wait on the kernel for this clock's deadlines.
  virtual bool isReal() const { return true; }
};

class CSteadyClock : public CClock {
 public:
  std::int64_t nowMs() const override;
};

/// A clock that moves only when told; timers then fire on the loop's next step.
class CManualClock : public CClock {
 public:
  std::int64_t nowMs() const override { return now_; }
  bool isReal() const override { return false; }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::int64_t now_ = 1000000;
};
