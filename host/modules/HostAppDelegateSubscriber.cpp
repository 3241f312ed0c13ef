/*
 * Turns the application's active, resign and terminate callbacks into the module registry's
 * process-wide becomes-active and resign-active calls.
 */
#include "host/modules/HostAppDelegateSubscriber.h"

#include "host/modules/ModuleRegistry.h"

namespace host {

bool HostAppDelegateSubscriber::handles(AppDelegateCallback callback) const {
  return callback == AppDelegateCallback::didBecomeActive || callback == AppDelegateCallback::willResignActive ||
         callback == AppDelegateCallback::willTerminate;
}

void HostAppDelegateSubscriber::didBecomeActive(const ApplicationRef&) {
  ModuleRegistry::applicationDidBecomeActiveEverywhere();
}

void HostAppDelegateSubscriber::willResignActive(const ApplicationRef&) {
  ModuleRegistry::applicationWillResignActiveEverywhere();
}

void HostAppDelegateSubscriber::willTerminate(const ApplicationRef&) {
  // Termination uses the same registry call as resigning, ending the period in which new runtimes
  // run their becomes-active hooks.
  ModuleRegistry::applicationWillResignActiveEverywhere();
}

}  // namespace host
