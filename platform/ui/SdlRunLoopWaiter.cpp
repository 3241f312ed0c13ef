#include "platform/ui/SdlRunLoopWaiter.h"

#include <cmath>

namespace platform {

void SdlRunLoopWaiter::wait(std::optional<double> timeoutSeconds) {
  SDL_Event event;
  int got;
  if (!timeoutSeconds) {
    got = SDL_WaitEvent(&event);
  } else {
    // Round up, so that the loop never wakes just before a deadline and spins.
    double ms = std::ceil(*timeoutSeconds * 1000.0);
    int timeout = ms > 1e9 ? 1000000000 : ms < 0 ? 0 : static_cast<int>(ms);
    got = SDL_WaitEventTimeout(&event, timeout);
  }
  std::vector<SDL_Event> batch;
  while (got) {
    if (event.type != wakeEventType_) batch.push_back(event);
    got = SDL_PollEvent(&event);
  }
  if (!batch.empty() && sink_) sink_(std::move(batch));
}

void SdlRunLoopWaiter::wake() {
  SDL_Event event{};
  event.type = wakeEventType_;
  SDL_PushEvent(&event);
}

}  // namespace platform
