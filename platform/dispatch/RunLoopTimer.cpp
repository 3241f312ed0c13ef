/*
 * Builds a run-loop timer on top of a TimerSource. The source's handler holds the timer strongly,
 * which keeps the timer alive while it is scheduled. invalidate breaks that cycle by cancelling
 * the source, and cancelling drops the handler.
 */
#include "platform/dispatch/RunLoopTimer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TimerSource.h"

namespace platform {

std::shared_ptr<RunLoopTimer> RunLoopTimer::schedule(MainQueue& queue, double interval, bool repeats,
                                                     std::function<void(RunLoopTimer&)> block) {
  std::shared_ptr<RunLoopTimer> timer(new RunLoopTimer());
  timer->block_ = std::move(block);
  // A zero or negative interval becomes 0.0001 seconds.
  timer->interval_ = interval > 0 ? interval : 0.0001;
  timer->repeats_ = repeats;
  timer->source_ = queue.makeTimerSource();
  // The run loop keeps a scheduled timer alive, as the platform's does.
  auto protectedThis = timer;
  timer->source_->setEventHandler([protectedThis] {
    if (!protectedThis->valid_) return;
    // A one-shot timer is marked invalid before its block runs, so isValid inside the block
    // already answers false.
    if (!protectedThis->repeats_) protectedThis->valid_ = false;
    // The block is copied before the call, so invalidate() inside the block cannot destroy the
    // function while it is running.
    auto block = protectedThis->block_;
    if (block) block(*protectedThis);
    if (!protectedThis->valid_) protectedThis->invalidate();
  });
  timer->source_->schedule(queue.now() + timer->interval_, repeats ? timer->interval_ : 0);
  timer->source_->resume();
  return timer;
}

void RunLoopTimer::invalidate() {
  valid_ = false;
  block_ = nullptr;
  if (source_) {
    auto source = std::move(source_);
    source_.reset();
    // The member is cleared before cancel, so any reentrant call finds no source to cancel a
    // second time.
    source->cancel();
  }
}

}  // namespace platform
