/*
 * Forwards a module event to its context, and only while the weak pointer still locks.
 */
#include "host/modules/ModuleBase.h"

namespace host {

void ModuleBase::sendEvent(const std::string& eventName, const Object& payload) const {
  if (auto context = appContext_.lock()) context->sendEvent(eventName, payload);
}

}  // namespace host
