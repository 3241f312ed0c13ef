#pragma once

// The application's delegate: made once by ApplicationMain from its runtime
// class name (through ClassRegistry) and told of the application's life.
// Every callback does nothing (the launch ones answer true) unless
// overridden. Launch options are none when the launch brings none; this
// platform never brings any.
//
// Thread rules: every callback runs on the main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Notification.h"
#include "platform/foundation/Object.h"

namespace platform {

class Application;
class Window;

using LaunchOptions = std::map<std::string, UserInfoValue>;

class ApplicationDelegate : public Object {
 public:
  virtual bool willFinishLaunchingWithOptions(Application& application,
                                              const std::optional<LaunchOptions>& launchOptions) {
    return true;
  }
  virtual bool didFinishLaunchingWithOptions(Application& application,
                                             const std::optional<LaunchOptions>& launchOptions) {
    return true;
  }
  virtual void applicationDidBecomeActive(Application& application) {}
  virtual void applicationWillResignActive(Application& application) {}
  virtual void applicationDidEnterBackground(Application& application) {}
  virtual void applicationWillEnterForeground(Application& application) {}
  virtual void applicationWillTerminate(Application& application) {}

  // The delegate's window property (none unless a subclass stores one).
  virtual std::shared_ptr<Window> window() const { return nullptr; }
  virtual void setWindow(std::shared_ptr<Window> window) {}
};

}  // namespace platform
