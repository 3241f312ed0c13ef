#include "host/modules/HostAppDelegateSubscriber.h"

#include "host/modules/ModuleRegistry.h"

namespace host {

bool HostAppDelegateSubscriber::handles(AppDelegateCallback callback) const {
  return callback == AppDelegateCallback::didBecomeActive;
}

void HostAppDelegateSubscriber::didBecomeActive(const ApplicationRef&) {
  ModuleRegistry::applicationDidBecomeActiveEverywhere();
}

}  // namespace host
