/*
 * Sleeps on a condition variable until the timeout passes or a wake() has set the flag.
 */
#include "platform/dispatch/RunLoopWaiter.h"

#include <chrono>

namespace platform {

void ConditionWaiter::wait(std::optional<double> timeoutSeconds) {
  std::unique_lock lock(mutex_);
  if (timeoutSeconds) {
    cv_.wait_for(lock, std::chrono::duration<double>(*timeoutSeconds), [this] { return woken_; });
  } else {
    cv_.wait(lock, [this] { return woken_; });
  }
  // The flag is cleared so that each wake ends at most one wait.
  woken_ = false;
}

void ConditionWaiter::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_one();
}

}  // namespace platform
