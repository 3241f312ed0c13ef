/*
 * Reads time as seconds on a monotonic scale: the steady clock converted to a double, and a manual
 * clock that only ever moves forward.
 */
#include "platform/dispatch/Clock.h"

#include <chrono>

namespace platform {

double SteadyClock::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ManualClock::advanceTo(double t) {
  double current = now_.load(std::memory_order_acquire);
  // A failed exchange reloads current, so the loop ends once current is at or past t; if another
  // thread has advanced further, that larger value stays.
  while (t > current && !now_.compare_exchange_weak(current, t, std::memory_order_acq_rel)) {
  }
}

}  // namespace platform
