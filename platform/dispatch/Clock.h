#pragma once

// The time source of a MainQueue: seconds on a monotonic scale.
// SteadyClock follows std::chrono::steady_clock; ManualClock only moves when a
// test (or a MainQueue running under it) moves it, so hours of timers run in
// milliseconds and always in deadline order.

#include <atomic>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Any thread.
  virtual double now() const = 0;
  // Whether the clock jumps instead of passing time (see ManualClock).
  virtual bool isManual() const { return false; }
};

class SteadyClock final : public Clock {
 public:
  double now() const override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 0) : now_(start) {}
  double now() const override { return now_.load(std::memory_order_acquire); }
  bool isManual() const override { return true; }
  // Moves the clock forward to t; a t in the past is ignored (the clock is
  // monotonic). Any thread.
  void advanceTo(double t);
  void advance(double seconds) { advanceTo(now() + seconds); }

 private:
  std::atomic<double> now_;
};

}  // namespace platform
