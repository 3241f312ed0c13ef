#pragma once

// The answer of an asynchronous module function. A cheap, copyable handle to
// one shared settlement: resolve it exactly once, from any thread; the host
// delivers the value to the script on the script thread. Resolving a second
// time is a programming error (an assertion in debug builds; ignored in
// release builds). A promise whose runtime has gone away swallows its value.
//
// Modules only ever resolve: the host's own refusal of arguments that do not
// convert is the one rejection the script layer sees, and it happens before
// a module function runs.

#include <functional>
#include <memory>
#include <string>

#include "host/modules/Value.h"

namespace host {

class Promise {
 public:
  using Settle = std::function<void(Value)>;

  // settle receives the value once, on the resolving thread. The host passes
  // one that hands the value to the script thread; tests may pass their own.
  explicit Promise(Settle settle);

  // Any thread, exactly once.
  void resolve(Value value) const;
  // Resolves with undefined (a function that answers "no value").
  void resolve() const { resolve(Value::undefined()); }

  // Any thread.
  bool isResolved() const;

 private:
  friend class ModuleRegistry;
  using Reject = std::function<void(std::string)>;
  // The host's own form: a body that fails without resolving rejects.
  Promise(Settle settle, Reject reject);
  // Rejects when not yet settled; answers whether it did.
  bool rejectIfPending(std::string message) const;

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace host
