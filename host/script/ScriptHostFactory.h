#pragma once

// The script host factory: made with one factory delegate, which it holds
// weakly (the application keeps the delegate alive). It starts script
// runtimes: each locates its bundle through the delegate's bundleURL(),
// takes its modules from the module provider (the one registered under
// kModuleProviderClassName unless one is set here) and runs on its own
// script thread. The factory keeps the runtimes it started until they are
// stopped through it, and stops the rest when it is destroyed.
//
// Thread rules: main thread (the scene delegate starts runtimes there).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/modules/AppContext.h"
#include "host/modules/AppDelegateSubscriber.h"
#include "host/modules/ModuleProvider.h"
#include "host/script/ScriptHostFactoryDelegate.h"
#include "host/script/ScriptRuntime.h"

namespace platform {
class MainQueue;
class Window;
}  // namespace platform

namespace host {

class ScriptHostFactory {
 public:
  explicit ScriptHostFactory(std::shared_ptr<ScriptHostFactoryDelegate> delegate);
  ~ScriptHostFactory();
  ScriptHostFactory(const ScriptHostFactory&) = delete;
  ScriptHostFactory& operator=(const ScriptHostFactory&) = delete;

  // The delegate, or null once the application has let it go.
  std::shared_ptr<ScriptHostFactoryDelegate> delegate() const { return delegate_.lock(); }

  // Starts a runtime whose root component is moduleName, for window. Returns
  // at once; the script thread does the rest. Without a delegate the
  // runtime finds no bundle (reported on standard error).
  // presentFrom, when given, is where the runtime's modules present from
  // (AppContext::currentViewController), known before any script runs.
  std::shared_ptr<ScriptRuntime> startReactNative(const std::string& moduleName,
                                                  std::shared_ptr<platform::Window> window,
                                                  const LaunchOptions& launchOptions,
                                                  AppContext::ViewControllerProvider presentFrom = {});
  // Stops the runtime (destroy hooks, script thread joined) and forgets it.
  void stop(const std::shared_ptr<ScriptRuntime>& runtime);
  std::vector<std::shared_ptr<ScriptRuntime>> runtimes() const;

  // Seams for tests: the module provider and the main queue that runtimes
  // started from now on use (defaults: the provider lookup, the process's
  // main queue).
  void setModuleProvider(std::shared_ptr<ModuleProvider> provider);
  void setMainQueue(std::shared_ptr<platform::MainQueue> queue);

 private:
  std::weak_ptr<ScriptHostFactoryDelegate> delegate_;
  std::shared_ptr<ModuleProvider> provider_;
  std::shared_ptr<platform::MainQueue> mainQueue_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ScriptRuntime>> runtimes_;
};

}  // namespace host
