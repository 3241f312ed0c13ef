#pragma once

// The application's delegate: at launch it builds the script host factory
// and its delegate, starts the self-updater, installs the window chrome for
// every window scene and hands the launch to the module host's subscribers.
// It meets the module host's factory-provider requirements: the window (the
// last connected scene's, written by the host's scene delegate), the
// factory, and the module name "main". Every other application callback is
// the module host's, unchanged.
//
// Thread rules: main thread.

#include <memory>
#include <string>

#include "host/scene/HostAppDelegate.h"
#include "host/script/FactoryProvider.h"
#include "host/script/ScriptHostFactory.h"
#include "host/script/ScriptHostFactoryDelegate.h"

namespace platform {
class Window;
}  // namespace platform

class AppDelegate : public host::HostAppDelegate, public host::FactoryProvider {
 public:
  // The name the class is registered under with the runtime.
  static constexpr const char* className = "AppDelegate";

  AppDelegate();

  // The launch, in the host's launch slot; answers the fan-out's answer.
  bool didFinishLaunching(const host::ApplicationRef& application, const host::LaunchOptions& launchOptions) override;

  std::shared_ptr<platform::Window> window() const override { return window_; }
  void setWindow(std::shared_ptr<platform::Window> window) override { window_ = std::move(window); }
  std::shared_ptr<host::ScriptHostFactoryDelegate> reactNativeDelegate() const { return reactNativeDelegate_; }
  void setReactNativeDelegate(std::shared_ptr<host::ScriptHostFactoryDelegate> delegate) {
    reactNativeDelegate_ = std::move(delegate);
  }
  std::shared_ptr<host::ScriptHostFactory> reactNativeFactory() const override { return reactNativeFactory_; }
  void setReactNativeFactory(std::shared_ptr<host::ScriptHostFactory> factory) {
    reactNativeFactory_ = std::move(factory);
  }
  std::string moduleName() const override { return "main"; }

 private:
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<host::ScriptHostFactoryDelegate> reactNativeDelegate_;
  std::shared_ptr<host::ScriptHostFactory> reactNativeFactory_;
};
