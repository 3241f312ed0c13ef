/*
 * Setters for a scene's size limits: each stores the cleaned size, then runs the change callback.
 */
#include "platform/ui/SizeRestrictions.h"

#include <cmath>

#include "platform/dispatch/MainQueue.h"

namespace platform {

namespace {
// NaN, infinities, zero and negatives all become 0, the value meaning no limit.
double sane(double v) { return std::isfinite(v) && v > 0 ? v : 0; }
}  // namespace

void SizeRestrictions::setMinimumSize(Size size) {
  assertOnMainQueue();
  minimumSize_ = Size{sane(size.width), sane(size.height)};
  if (changed_) changed_();
}

void SizeRestrictions::setMaximumSize(Size size) {
  assertOnMainQueue();
  maximumSize_ = Size{sane(size.width), sane(size.height)};
  if (changed_) changed_();
}

}  // namespace platform
