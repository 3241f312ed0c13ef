/*
 * Keeps the view-controller provider and event sink behind one mutex; each reader copies the
 * function under the lock and calls the copy after releasing it.
 */
#include "host/modules/AppContext.h"

namespace host {

std::shared_ptr<platform::ViewController> AppContext::currentViewController() const {
  ViewControllerProvider provider;
  {
    std::lock_guard lock(mutex_);
    provider = viewControllerProvider_;
  }
  // Calling the copy outside the lock lets a provider or sink call back into this context without
  // deadlocking on the non-recursive mutex.
  return provider ? provider() : nullptr;
}

void AppContext::setViewControllerProvider(ViewControllerProvider provider) {
  std::lock_guard lock(mutex_);
  viewControllerProvider_ = std::move(provider);
}

void AppContext::sendEvent(const std::string& eventName, const Object& payload) const {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = eventSink_;
  }
  if (sink) sink(eventName, payload);
}

void AppContext::setEventSink(EventSink sink) {
  std::lock_guard lock(mutex_);
  eventSink_ = std::move(sink);
}

}  // namespace host
