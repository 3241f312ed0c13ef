/*
 * Advances the task's atomic state and, when the session core still exists, passes the task to the
 * core to start or cancel.
 */
#include "platform/foundation/URLSessionTask.h"

#include "platform/foundation/URLSessionCore.h"

namespace platform {

void URLSessionTask::resume() {
  State expected = State::suspended;
  if (!state_.compare_exchange_strong(expected, State::running, std::memory_order_acq_rel)) return;
  if (auto core = core_.lock()) core->start(shared_from_this());
}

void URLSessionTask::cancel() {
  State current = state_.load(std::memory_order_acquire);
  while (current == State::suspended || current == State::running) {
    // A failed exchange reloads current, so the loop ends once another thread has moved the state
    // past running.
    if (state_.compare_exchange_weak(current, State::canceling, std::memory_order_acq_rel)) {
      if (auto core = core_.lock()) core->cancel(shared_from_this());
      return;
    }
  }
}

}  // namespace platform
