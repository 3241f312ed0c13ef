/*
 * Setters for a scene's title bar: each stores the value on the main queue, then runs the change
 * callback.
 */
#include "platform/ui/Titlebar.h"

#include "platform/dispatch/MainQueue.h"

namespace platform {

void Titlebar::setTitleVisibility(TitleVisibility visibility) {
  assertOnMainQueue();
  titleVisibility_ = visibility;
  if (changed_) changed_();
}

void Titlebar::setToolbar(std::shared_ptr<Toolbar> toolbar) {
  assertOnMainQueue();
  toolbar_ = std::move(toolbar);
  if (changed_) changed_();
}

}  // namespace platform
