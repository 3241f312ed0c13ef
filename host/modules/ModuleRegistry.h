#pragma once

// The native modules of one script runtime. Made from the provider's module
// classes: one instance of each, in list order, with the runtime's app
// context, registered under its entry's name or else its definition's module
// name (a later module with the same name replaces the earlier one; a module
// with no name at all is not registered; one whose construction or
// definition throws is left out and reported on standard error). Then calls
// reach the modules only
// through the registry:
//
// - callSync converts the arguments to the declared types and runs the body
//   on the calling (script) thread; arguments that do not convert refuse the
//   call before the module runs.
// - callAsync converts likewise, then runs the body on the registry's serial
//   queue, or on the main queue where the definition asks, with a promise
//   whose value goes to the given settle function (from the resolving
//   thread: the runtime hands it to the script thread).
//
// Hooks: runCreateHooks and runDestroyHooks on the script thread (destroy
// first lets queued asynchronous bodies finish); the becomes-active hooks
// are posted to the script thread by applicationDidBecomeActive(), for this
// registry or, through applicationDidBecomeActiveEverywhere(), for every
// live registry of the process. A registry made while the application is
// active (after applicationDidBecomeActiveEverywhere() and before
// applicationWillResignActiveEverywhere()) missed that activation: its
// runCreateHooks runs the becomes-active hooks once, right after the create
// hooks.
//
// Thread rules: make, the call functions and the run*Hooks functions on the
// script thread; lookups on any thread once made (the set of modules never
// changes after make); applicationDidBecomeActive* from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/modules/AppContext.h"
#include "host/modules/ModuleBase.h"
#include "host/modules/ModuleDefinition.h"
#include "host/modules/ModuleProvider.h"
#include "host/modules/Value.h"

namespace platform {
class MainQueue;
class SerialQueue;
}  // namespace platform

namespace host {

struct RegisteredModule {
  std::string name;
  std::shared_ptr<ModuleBase> instance;
  ModuleDefinition definition;
};

// The outcome of a call: a value, or why the call was refused (error set,
// with isTypeError telling a conversion refusal from any other).
struct CallResult {
  Value value;
  std::string error;
  bool isTypeError = false;
  bool ok() const { return error.empty(); }
};

class ModuleRegistry : public std::enable_shared_from_this<ModuleRegistry> {
 public:
  // Runs a block on the runtime's script thread (from any thread).
  using ScriptThreadPoster = std::function<void(std::function<void()>)>;
  // Receives a rejection's message (a body that failed without resolving).
  using Reject = std::function<void(std::string message)>;

  static std::shared_ptr<ModuleRegistry> make(std::shared_ptr<AppContext> context,
                                              const std::vector<ModuleClass>& classes,
                                              std::shared_ptr<platform::MainQueue> mainQueue,
                                              ScriptThreadPoster postToScriptThread);
  ~ModuleRegistry();

  // Registered modules in registration order (a replacement takes the place
  // of the module it replaces).
  const std::vector<RegisteredModule>& modules() const { return modules_; }
  const RegisteredModule* find(const std::string& moduleName) const;
  // Names of the modules whose definitions list eventName, in order.
  std::vector<std::string> modulesListing(const std::string& eventName) const;
  const std::shared_ptr<AppContext>& appContext() const { return context_; }

  CallResult callSync(const std::string& moduleName, const std::string& functionName,
                      const std::vector<Value>& arguments);
  // Answers the refusal when the call is refused (settle is then never
  // called); otherwise an ok result and the body is on its way.
  CallResult callAsync(const std::string& moduleName, const std::string& functionName,
                       const std::vector<Value>& arguments, Promise::Settle settle, Reject reject);
  // The same, for a module and function of this registry already looked up
  // (both stay valid for the registry's life): what a runtime's bound
  // functions use.
  CallResult callSync(const RegisteredModule& module, const FunctionDefinition& function,
                      const std::vector<Value>& arguments);
  CallResult callAsync(const RegisteredModule& module, const FunctionDefinition& function,
                       const std::vector<Value>& arguments, Promise::Settle settle, Reject reject);
  // The same, with arguments the caller has already converted to the
  // function's declared types (one value per declared argument).
  CallResult callSync(const RegisteredModule& module, const FunctionDefinition& function, ConvertedArguments converted);
  CallResult callAsync(const RegisteredModule& module, const FunctionDefinition& function, ConvertedArguments converted,
                       Promise::Settle settle, Reject reject);

  void runCreateHooks();
  void runBecomesActiveHooks();
  // Waits for the asynchronous bodies already queued on the serial queue,
  // then runs the destroy hooks; later calls are refused.
  void runDestroyHooks();

  void applicationDidBecomeActive();
  static void applicationDidBecomeActiveEverywhere();
  // The application is no longer active (it resigned, or it terminates).
  static void applicationWillResignActiveEverywhere();

 private:
  ModuleRegistry() = default;
  void runHook(const RegisteredModule& module, const std::function<void()>& hook, const char* what);
  // What every call goes through before its body: the registry must still
  // be alive and the arguments must convert. Fills result with the refusal
  // and answers false when the call may not run.
  bool prepareCall(const RegisteredModule& module, const FunctionDefinition& function,
                   const std::vector<Value>& arguments, ConvertedArguments& converted, CallResult& result) const;

  std::shared_ptr<AppContext> context_;
  std::shared_ptr<platform::MainQueue> mainQueue_;
  ScriptThreadPoster post_;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::vector<RegisteredModule> modules_;
  bool destroyed_ = false;
  bool activeAtCreation_ = false;  // until runCreateHooks
  // The same, for work already queued when the destroy hooks ran: an
  // asynchronous body waiting on the main queue checks it before it runs.
  std::shared_ptr<std::atomic<bool>> discarded_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace host
