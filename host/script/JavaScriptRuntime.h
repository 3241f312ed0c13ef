#pragma once

// The script runtime on JavaScriptCore: one global context, used only on its
// own script thread (see ScriptRuntime for what starting and stopping do).
//
// Globals it installs:
//   NativeModules            one object per registered module, by name:
//                            synchronous functions return their value,
//                            asynchronous ones a Promise; a module whose
//                            definition lists events has
//                            addListener(eventName, listener) -> { remove() }
//   requireNativeModule(n)   the module, or a thrown Error
//   console                  standard error (see ScriptConsole)
//   setTimeout/clearTimeout/setInterval/clearInterval   on the script thread
//   AppRegistry.registerComponent(name, provider)
//
// Thread rules: as ScriptRuntime. Made only through start().

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/modules/ModuleProvider.h"
#include "host/modules/ModuleRegistry.h"
#include "host/script/ArgumentConverter.h"
#include "host/script/ScriptHostFactoryDelegate.h"
#include "host/script/ScriptRuntime.h"
#include "host/script/ScriptThread.h"

namespace platform {
class MainQueue;
}  // namespace platform

namespace host {

class JavaScriptRuntime final : public ScriptRuntime, public std::enable_shared_from_this<JavaScriptRuntime> {
 public:
  struct Configuration {
    std::string moduleName;
    std::shared_ptr<platform::Window> window;
    LaunchOptions launchOptions;
    std::weak_ptr<ScriptHostFactoryDelegate> delegate;
    std::shared_ptr<ModuleProvider> provider;
    std::shared_ptr<platform::MainQueue> mainQueue;
    // Where the runtime's modules present from; set before the script
    // thread starts, so create hooks and the bundle's first calls see it.
    AppContext::ViewControllerProvider viewControllerProvider;
  };

  static std::shared_ptr<JavaScriptRuntime> start(Configuration configuration);
  ~JavaScriptRuntime() override;

  const std::string& moduleName() const override { return configuration_.moduleName; }
  std::shared_ptr<platform::Window> window() const override { return configuration_.window; }
  const LaunchOptions& launchOptions() const override { return configuration_.launchOptions; }
  std::shared_ptr<AppContext> appContext() const override { return appContext_; }
  std::shared_ptr<ModuleRegistry> moduleRegistry() const override;
  // The entitlements read from the provider when the runtime started.
  CodeSigningEntitlements entitlements() const;

  bool post(std::function<void()> block) override;
  void evaluate(std::string source, std::function<void(bool ok, Value result)> done) override;
  bool isScriptThread() const override { return thread_->isCurrent(); }
  void applicationDidBecomeActive() override;
  void stop() override;
  bool isRunning() const override { return running_.load(std::memory_order_acquire); }

  // A local file path for a bundle URL ("file:" URL or absolute path), or
  // none for anything else.
  static std::optional<std::string> bundlePath(const std::string& url);

 private:
  struct Mailbox;
  struct HostFunction;
  struct Timer {
    JSObjectRef function = nullptr;
    std::vector<JSValueRef> arguments;
    double interval = 0;
    bool repeats = false;
    uint64_t scheduled = 0;  // the script thread's timer id
  };
  struct Listener {
    uint64_t id;
    JSObjectRef function;
  };

  explicit JavaScriptRuntime(Configuration configuration);

  // Script thread.
  void begin();
  void end();
  void installGlobals();
  void loadBundle();
  void runRootComponent();
  void deliverEvent(const std::string& eventName, const Object& payload);
  void settle(uint64_t promiseId, bool resolved, const Value& value, const std::string& message);
  void fireTimer(uint64_t timerId);
  void report(const std::string& what, JSValueRef exception);
  JSObjectRef makeHostFunction(int kind, std::string module = {}, std::string name = {}, bool isAsync = false,
                               uint64_t id = 0);
  JSValueRef call(const HostFunction& function, size_t argc, const JSValueRef argv[], JSValueRef* exception);
  JSValueRef callModuleFunction(const HostFunction& f, size_t argc, const JSValueRef argv[], JSValueRef* exception);
  JSValueRef addTimer(size_t argc, const JSValueRef argv[], bool repeats);
  void clearTimer(size_t argc, const JSValueRef argv[]);
  static JSValueRef callAsFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                                   const JSValueRef argv[], JSValueRef* exception);
  static void finalize(JSObjectRef object);
  // The engine's watchdog: ends a running script once stop() was asked.
  static bool shouldTerminate(JSContextRef ctx, void* context);

  Configuration configuration_;
  std::shared_ptr<AppContext> appContext_;
  std::shared_ptr<Mailbox> mailbox_;
  std::unique_ptr<ScriptThread> thread_;
  std::atomic<bool> running_{true};
  std::atomic<bool> stopRequested_{false};
  std::mutex stopMutex_;

  mutable std::mutex registryMutex_;
  std::shared_ptr<ModuleRegistry> registry_;
  CodeSigningEntitlements entitlements_;

  // Script thread only.
  ModuleRegistry* scriptRegistry_ = nullptr;  // registry_, without the lock
  JSGlobalContextRef ctx_ = nullptr;
  JSClassRef functionClass_ = nullptr;
  JSValueRef functionPrototype_ = nullptr;  // reachable from the global object
  script::ArgumentConverter converter_;
  std::map<std::string, JSObjectRef> moduleObjects_;
  std::map<std::string, JSObjectRef> components_;
  struct Pending {
    JSObjectRef resolve;
    JSObjectRef reject;
  };
  std::map<uint64_t, Pending> pending_;
  uint64_t nextPromiseId_ = 1;
  std::map<std::string, std::map<std::string, std::vector<Listener>>> listeners_;
  uint64_t nextListenerId_ = 1;
  std::map<uint64_t, Timer> timers_;
  uint64_t nextTimerId_ = 1;
};

}  // namespace host
