#pragma once

// The host's own app-delegate subscriber, always the first in the list: when
// the application becomes active it runs the becomes-active hooks of the
// modules of every live script runtime, and until the application resigns
// or terminates, runtimes made meanwhile run them once they are made. It
// handles no other callback.
//
// Thread rules: main thread, as every subscriber.

#include "host/modules/AppDelegateSubscriber.h"

namespace host {

class HostAppDelegateSubscriber final : public AppDelegateSubscriber {
 public:
  bool handles(AppDelegateCallback callback) const override;
  void didBecomeActive(const ApplicationRef& app) override;
  void willResignActive(const ApplicationRef& app) override;
  void willTerminate(const ApplicationRef& app) override;
};

}  // namespace host
