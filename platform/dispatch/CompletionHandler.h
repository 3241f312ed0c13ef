#pragma once

// A move-only, one-shot callback. Calling it twice, or destroying one that
// was never called, is a programming error caught in debug builds: every
// completion is settled exactly once.

#include <memory>
#include <utility>

#include "platform/dispatch/Assert.h"

namespace platform {

template <typename Signature>
class CompletionHandler;

template <typename R, typename... Args>
class CompletionHandler<R(Args...)> {
 public:
  CompletionHandler() = default;
  template <typename F>
  CompletionHandler(F&& f) : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}
  CompletionHandler(CompletionHandler&&) noexcept = default;
  CompletionHandler& operator=(CompletionHandler&& other) noexcept {
    TV_ASSERT(!callable_, "a completion handler was dropped without being called");
    callable_ = std::move(other.callable_);
    return *this;
  }
  ~CompletionHandler() { TV_ASSERT(!callable_, "a completion handler was destroyed without being called"); }

  explicit operator bool() const { return callable_ != nullptr; }

  R operator()(Args... args) {
    TV_ASSERT(callable_, "a completion handler was called twice (or is empty)");
    auto callable = std::move(callable_);
    return callable->call(std::forward<Args>(args)...);
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual R call(Args... args) = 0;
  };
  template <typename F>
  struct Model final : Concept {
    explicit Model(F f) : f(std::move(f)) {}
    R call(Args... args) override { return f(std::forward<Args>(args)...); }
    F f;
  };
  std::unique_ptr<Concept> callable_;
};

}  // namespace platform
