#pragma once

// The application's delegate: made once by ApplicationMain from its runtime
// class name (through ClassRegistry, so the class also derives from
// platform::Object) and told of the application's life. Every callback does
// nothing (the launch ones answer true) unless overridden. Launch options
// are none when the launch brings none; this platform never brings any.
//
// An interface, not an Object itself, so that a framework's own delegate
// base (an Object) can take this role beside its own.
//
// Thread rules: every callback runs on the main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Notification.h"

namespace platform {

class Application;
class Window;

using LaunchOptions = UserInfo;
using ApplicationRef = std::shared_ptr<Application>;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;

  virtual bool willFinishLaunchingWithOptions(const ApplicationRef& application,
                                              const std::optional<LaunchOptions>& launchOptions) {
    return true;
  }
  virtual bool didFinishLaunchingWithOptions(const ApplicationRef& application,
                                             const std::optional<LaunchOptions>& launchOptions) {
    return true;
  }
  virtual void applicationDidBecomeActive(const ApplicationRef& application) {}
  virtual void applicationWillResignActive(const ApplicationRef& application) {}
  virtual void applicationDidEnterBackground(const ApplicationRef& application) {}
  virtual void applicationWillEnterForeground(const ApplicationRef& application) {}
  virtual void applicationWillTerminate(const ApplicationRef& application) {}

  // The delegate's window property (none unless a subclass stores one).
  virtual std::shared_ptr<Window> window() const { return nullptr; }
  virtual void setWindow(std::shared_ptr<Window> window) {}
};

}  // namespace platform
