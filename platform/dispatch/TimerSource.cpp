/*
 * Implements a timer source by posting one asyncAt block per firing to its MainQueue. Each posted
 * block carries a generation number; schedule and cancel make older blocks do nothing. For
 * repeating timers, fire re-arms the next firing before it calls the handler.
 */
#include "platform/dispatch/TimerSource.h"

#include <cmath>

#include "platform/dispatch/MainQueue.h"

namespace platform {

void TimerSource::schedule(double firstDeadline, double interval, double /*leeway*/) {
  bool armNow = false;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    deadline_ = firstDeadline;
    interval_ = interval;
    scheduled_ = true;
    // Bumping the generation makes any firing already posted by an earlier schedule return without
    // running.
    ++generation_;
    armNow = resumed_;
  }
  if (armNow) arm(firstDeadline);
}

void TimerSource::setEventHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void TimerSource::resume() {
  double deadline;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || resumed_) return;
    resumed_ = true;
    // resumed_ is set even when no schedule exists yet, so a later schedule arms at once.
    if (!scheduled_) return;
    deadline = deadline_;
  }
  arm(deadline);
}

void TimerSource::cancel() {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    dropped = std::move(handler_);
    handler_ = nullptr;
  }
  // `dropped` dies here, outside the lock: its captures may own anything.
}

bool TimerSource::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void TimerSource::arm(double deadline) {
  auto queue = queue_.lock();
  // If the queue is gone, nothing is posted and the source never fires again.
  if (!queue) return;
  unsigned generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  auto protectedThis = shared_from_this();
  queue->asyncAt(deadline, [protectedThis, generation, deadline] { protectedThis->fire(generation, deadline); });
}

void TimerSource::fire(unsigned generation, double deadline) {
  std::function<void()> handler;
  double next = 0;
  bool repeat = false;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || generation != generation_) return;
    handler = handler_;
    if (interval_ > 0 && std::isfinite(interval_)) {
      repeat = true;
      next = deadline + interval_;
      if (auto queue = queue_.lock()) {
        double now = queue->now();
        // Missed deadlines are coalesced into one. With deadline 10, interval 2 and now 15.5: next
        // is 12, which is not after now, so floor(5.5 / 2) + 1 = 3 and next becomes 16.
        if (next <= now) next = deadline + interval_ * (std::floor((now - deadline) / interval_) + 1);
      }
      deadline_ = next;
    }
  }
  // Arm the next firing before the handler runs, so a handler that cancels
  // or reschedules wins over it.
  if (repeat) arm(next);
  // The handler is a copy taken under the lock, so a cancel() from inside the handler does not
  // destroy the function that is running.
  if (handler) handler();
}

}  // namespace platform
