/*
 * Sets the title on the main queue, then lets subclasses react through titleChanged.
 */
#include "platform/ui/Scene.h"

#include "platform/dispatch/MainQueue.h"

namespace platform {

void Scene::setTitle(std::string title) {
  assertOnMainQueue();
  title_ = std::move(title);
  titleChanged();
}

}  // namespace platform
