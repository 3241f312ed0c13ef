#pragma once

// How the main thread sleeps between tasks. The default waits on a condition
// variable; a window backend replaces it with one that also pumps window
// events (and is woken by a user event pushed from any thread).

#include <condition_variable>
#include <mutex>
#include <optional>

namespace platform {

class RunLoopWaiter {
 public:
  virtual ~RunLoopWaiter() = default;
  // Main thread. Returns after at most timeoutSeconds (none: no limit), or
  // as soon as wake() has been called since the last wait returned.
  virtual void wait(std::optional<double> timeoutSeconds) = 0;
  // Any thread.
  virtual void wake() = 0;
};

class ConditionWaiter final : public RunLoopWaiter {
 public:
  void wait(std::optional<double> timeoutSeconds) override;
  void wake() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace platform
