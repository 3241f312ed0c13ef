#pragma once

// A run-loop timer on the main queue: first fires one interval after it is
// scheduled, then every interval when repeating, until invalidated.
// Main thread only. The block receives the timer.

#include <functional>
#include <memory>

namespace platform {

class MainQueue;
class TimerSource;

class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
 public:
  static std::shared_ptr<RunLoopTimer> schedule(MainQueue& queue, double interval, bool repeats,
                                                std::function<void(RunLoopTimer&)> block);
  void invalidate();
  bool isValid() const { return valid_; }
  double interval() const { return interval_; }

 private:
  RunLoopTimer() = default;
  std::shared_ptr<TimerSource> source_;
  std::function<void(RunLoopTimer&)> block_;
  double interval_ = 0;
  bool repeats_ = false;
  bool valid_ = true;
};

}  // namespace platform
