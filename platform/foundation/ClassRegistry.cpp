/*
 * Keeps one name-to-factory map behind one mutex, in a function-local static instance shared by
 * every caller.
 */
#include "platform/foundation/ClassRegistry.h"

namespace platform {

ClassRegistry& ClassRegistry::shared() {
  static ClassRegistry registry;
  return registry;
}

void ClassRegistry::registerClass(const std::string& name, Factory factory) {
  std::lock_guard lock(mutex_);
  classes_[name] = std::move(factory);
}

bool ClassRegistry::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return classes_.count(name) != 0;
}

std::shared_ptr<Object> ClassRegistry::make(const std::string& name) const {
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    if (it == classes_.end()) return nullptr;
    factory = it->second;
  }
  // The factory is copied out and called after the lock is released, so a factory may itself
  // register or make classes without deadlocking; an empty factory gives null.
  return factory ? factory() : nullptr;
}

}  // namespace platform
