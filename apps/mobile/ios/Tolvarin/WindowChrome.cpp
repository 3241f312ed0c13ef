/*
 * Applies the window chrome to the scene a notification carries, asserting the main queue first.
 */
#include "apps/mobile/ios/Tolvarin/WindowChrome.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/WindowScene.h"

void applyWindowChrome(const platform::Notification& notification) {
  platform::assertOnMainQueue();
  // The cast yields null for any object that is not a window scene, and for no object, so the
  // function returns without a change.
  auto scene = std::dynamic_pointer_cast<platform::WindowScene>(notification.object);
  if (!scene) return;
  if (auto titlebar = scene->titlebar()) titlebar->setTitleVisibility(platform::TitleVisibility::Hidden);
  if (auto titlebar = scene->titlebar()) titlebar->setToolbar(nullptr);
  if (auto restrictions = scene->sizeRestrictions()) restrictions->setMinimumSize(platform::Size{760.0, 560.0});
}
