/*
 * Counts reload requests and calls the registered listeners, keeping both under one mutex.
 * Listeners sit in shared_ptrs keyed by rising identifiers, so a reload can copy them under the
 * lock and call them after releasing it.
 */
#include "platform/widgets/WidgetCenter.h"

#include <vector>

namespace platform {

WidgetCenter& WidgetCenter::shared() {
  static WidgetCenter center;
  return center;
}

void WidgetCenter::reloadAllTimelines() {
  std::vector<std::shared_ptr<ReloadListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    ++reloads_;
    listeners.reserve(listeners_.size());
    for (const auto& [identifier, listener] : listeners_) listeners.push_back(listener);
  }
  // Called outside the lock. A listener removed by another thread after the copy still runs this
  // once, kept alive by the copied pointer.
  for (const auto& listener : listeners) (*listener)();
}

uint64_t WidgetCenter::reloadCount() const {
  std::lock_guard lock(mutex_);
  return reloads_;
}

uint64_t WidgetCenter::addReloadListener(ReloadListener listener) {
  std::lock_guard lock(mutex_);
  uint64_t identifier = nextIdentifier_++;
  listeners_[identifier] = std::make_shared<ReloadListener>(std::move(listener));
  return identifier;
}

void WidgetCenter::removeReloadListener(uint64_t identifier) {
  std::lock_guard lock(mutex_);
  listeners_.erase(identifier);
}

}  // namespace platform
