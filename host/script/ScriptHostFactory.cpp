/*
 * Starts JavaScript runtimes from a configuration built from the call's arguments, the weakly held
 * delegate, and the provider and main queue set here, and keeps each started runtime in a list
 * guarded by mutex_ until stop() or destruction stops it. Runtimes are always stopped outside the
 * lock, because stopping blocks until the script thread ends.
 */
#include "host/script/ScriptHostFactory.h"

#include <algorithm>

#include "host/script/JavaScriptRuntime.h"

namespace host {

ScriptHostFactory::ScriptHostFactory(std::shared_ptr<ScriptHostFactoryDelegate> delegate) : delegate_(delegate) {}

// The list is swapped out under the lock and stopped outside it, so a blocking stop never holds
// the mutex.
ScriptHostFactory::~ScriptHostFactory() {
  std::vector<std::shared_ptr<ScriptRuntime>> runtimes;
  {
    std::lock_guard lock(mutex_);
    runtimes.swap(runtimes_);
  }
  for (const auto& r : runtimes) r->stop();
}

std::shared_ptr<ScriptRuntime> ScriptHostFactory::startReactNative(const std::string& moduleName,
                                                                   std::shared_ptr<platform::Window> window,
                                                                   const LaunchOptions& launchOptions,
                                                                   AppContext::ViewControllerProvider presentFrom) {
  JavaScriptRuntime::Configuration configuration;
  configuration.viewControllerProvider = std::move(presentFrom);
  configuration.moduleName = moduleName;
  configuration.window = std::move(window);
  configuration.launchOptions = launchOptions;
  configuration.delegate = delegate_;
  {
    // Provider and main queue are read together under the lock, so a concurrent setter applies to
    // this start wholly or not at all.
    std::lock_guard lock(mutex_);
    configuration.provider = provider_;
    configuration.mainQueue = mainQueue_;
  }
  // Started outside the lock; the runtime is recorded only once start has returned it.
  std::shared_ptr<ScriptRuntime> runtime = JavaScriptRuntime::start(std::move(configuration));
  std::lock_guard lock(mutex_);
  runtimes_.push_back(runtime);
  return runtime;
}

void ScriptHostFactory::stop(const std::shared_ptr<ScriptRuntime>& runtime) {
  if (!runtime) return;
  {
    std::lock_guard lock(mutex_);
    // A runtime that is not in the list is still stopped below.
    runtimes_.erase(std::remove(runtimes_.begin(), runtimes_.end(), runtime), runtimes_.end());
  }
  runtime->stop();
}

std::vector<std::shared_ptr<ScriptRuntime>> ScriptHostFactory::runtimes() const {
  std::lock_guard lock(mutex_);
  // A copy, so callers can iterate while other threads start or stop runtimes.
  return runtimes_;
}

void ScriptHostFactory::setModuleProvider(std::shared_ptr<ModuleProvider> provider) {
  std::lock_guard lock(mutex_);
  provider_ = std::move(provider);
}

void ScriptHostFactory::setMainQueue(std::shared_ptr<platform::MainQueue> queue) {
  std::lock_guard lock(mutex_);
  mainQueue_ = std::move(queue);
}

}  // namespace host
