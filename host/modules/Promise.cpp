/*
 * Implements a one-shot promise whose shared State holds the settle and reject callbacks and an
 * atomic settled flag. resolve and rejectIfPending race on one compare-exchange, and only the
 * winner runs its callback, after dropping the other.
 */
#include "host/modules/Promise.h"

#include <atomic>

#include "platform/dispatch/Assert.h"

namespace host {

struct Promise::State {
  Settle settle;
  Reject reject;
  std::atomic<bool> settled{false};
};

Promise::Promise(Settle settle) : state_(std::make_shared<State>()) { state_->settle = std::move(settle); }

Promise::Promise(Settle settle, Reject reject) : state_(std::make_shared<State>()) {
  state_->settle = std::move(settle);
  state_->reject = std::move(reject);
}

void Promise::resolve(Value value) const {
  bool expected = false;
  // A second resolve, or a resolve after a rejection, asserts and then does nothing.
  if (!state_->settled.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    TV_ASSERT(false, "a promise was resolved twice");
    return;
  }
  // Only the one thread that won the exchange gets here, so moving the
  // callbacks out is race-free.
  auto settle = std::move(state_->settle);
  state_->reject = nullptr;
  if (settle) settle(std::move(value));
}

bool Promise::rejectIfPending(std::string message) const {
  bool expected = false;
  // Unlike resolve, losing here is an expected outcome, since the registry rejects after bodies
  // that may already have resolved; it just answers false.
  if (!state_->settled.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  auto reject = std::move(state_->reject);
  state_->settle = nullptr;
  if (reject) reject(std::move(message));
  return true;
}

bool Promise::isResolved() const { return state_->settled.load(std::memory_order_acquire); }

}  // namespace host
