#pragma once

// The host's application delegate on the platform's application: every
// application callback the platform makes is passed to the host's own
// (AppDelegateBase), which hands it on to the app-delegate subscribers. An
// application's delegate derives from this and overrides the host's
// callbacks (didFinishLaunching, ...), never these.
//
// Thread rules: main thread, as every application callback.

#include "host/modules/AppDelegateBase.h"
#include "platform/ui/ApplicationDelegate.h"

namespace host {

class HostAppDelegate : public AppDelegateBase, public platform::ApplicationDelegate {
 public:
  bool willFinishLaunchingWithOptions(const ApplicationRef& app,
                                      const std::optional<platform::LaunchOptions>& options) final {
    return willFinishLaunching(app, options);
  }
  bool didFinishLaunchingWithOptions(const ApplicationRef& app,
                                     const std::optional<platform::LaunchOptions>& options) final {
    return didFinishLaunching(app, options);
  }
  void applicationDidBecomeActive(const ApplicationRef& app) final { didBecomeActive(app); }
  void applicationWillResignActive(const ApplicationRef& app) final { willResignActive(app); }
  void applicationDidEnterBackground(const ApplicationRef& app) final { didEnterBackground(app); }
  void applicationWillEnterForeground(const ApplicationRef& app) final { willEnterForeground(app); }
  void applicationWillTerminate(const ApplicationRef& app) final { willTerminate(app); }
};

}  // namespace host
