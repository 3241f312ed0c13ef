#pragma once

// One script runtime: a script thread with one JavaScriptCore global
// context, the runtime's app context and its module registry.
//
// Starting (on the script thread, in this order): the modules are made from
// the module provider and their create hooks run; the globals are installed
// (NativeModules, requireNativeModule, console, timers, AppRegistry); the
// bundle is read and evaluated; the root component registered under the
// module name is run: its provider is called and, when that answers a
// function, the function is called with the initial properties.
//
// A missing or unreadable bundle, a bundle that does not parse, a script
// exception (at load, in a timer, a listener or a promise callback) and a
// bundle that registers no root component under the module name are
// reported on standard error; the runtime and the process go on.
//
// stop() (or destruction) ends the runtime: no further script work starts,
// a script that is running is ended (an endless loop within a fraction of a
// second), asynchronous bodies already queued on the host queue finish,
// destroy hooks run on the script thread, the context is released and the
// script thread joined. Values resolved after that are dropped. stop() waits
// for the script thread a bounded time only: a script the engine cannot end
// (an endless chain of microtasks) leaves its thread running, let go
// (ScriptThread::anyLetGo()), and the process should then end without
// running static destructors.
//
// Thread rules: every public method may be called from any thread but the
// script thread itself, except post() (any thread) and isScriptThread().

#include <functional>
#include <memory>
#include <string>

#include "host/modules/AppContext.h"
#include "host/modules/AppDelegateSubscriber.h"
#include "host/modules/ModuleRegistry.h"

namespace platform {
class Window;
}  // namespace platform

namespace host {

class ScriptRuntime {
 public:
  virtual ~ScriptRuntime() = default;

  virtual const std::string& moduleName() const = 0;
  virtual std::shared_ptr<platform::Window> window() const = 0;
  virtual const LaunchOptions& launchOptions() const = 0;
  virtual std::shared_ptr<AppContext> appContext() const = 0;
  // The runtime's modules; null until the script thread has made them.
  virtual std::shared_ptr<ModuleRegistry> moduleRegistry() const = 0;

  // Runs block on the script thread (in FIFO order with script work);
  // answers false once the runtime has stopped.
  virtual bool post(std::function<void()> block) = 0;
  // Runs JavaScript source on the script thread and hands its result (as a
  // script value, or the thrown exception's text with ok false) to done on
  // the script thread; once the runtime has stopped, done gets ok false at
  // once, on the calling thread. For tests and tools.
  virtual void evaluate(std::string source, std::function<void(bool ok, Value result)> done) = 0;
  virtual bool isScriptThread() const = 0;

  // Passes the application's becoming active to the modules' hooks.
  virtual void applicationDidBecomeActive() = 0;

  // Blocks until the runtime has ended (see above). Idempotent.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

}  // namespace host
