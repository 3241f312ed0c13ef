#pragma once

// The main thread's sleep with SDL windows: waits in SDL_WaitEventTimeout
// until the next deadline, so window events wake the loop as well as work
// from other threads (wake() pushes a user event, which SDL allows from any
// thread). Window events that arrive are handed to the sink as one batch,
// posted to the main queue, so they are handled as ordinary main-queue work.
//
// Thread rules: wait() on the main thread only; wake() from any thread.

#include <SDL.h>

#include <functional>
#include <vector>

#include "platform/dispatch/RunLoopWaiter.h"

namespace platform {

class SdlRunLoopWaiter final : public RunLoopWaiter {
 public:
  using Sink = std::function<void(std::vector<SDL_Event>)>;
  // wakeEventType: an event type from SDL_RegisterEvents.
  SdlRunLoopWaiter(uint32_t wakeEventType, Sink sink) : wakeEventType_(wakeEventType), sink_(std::move(sink)) {}

  void wait(std::optional<double> timeoutSeconds) override;
  void wake() override;

 private:
  uint32_t wakeEventType_;
  Sink sink_;
};

}  // namespace platform
