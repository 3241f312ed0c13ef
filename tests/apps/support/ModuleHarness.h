#pragma once

// Test harnesses for the application's native modules.
//
// RegistryHarness: the modules of one runtime in a real module registry,
// with the test's thread standing in for the script thread: create hooks on
// start, destroy hooks on stop (or destruction), synchronous calls on the
// test thread, asynchronous calls awaited while the test's main queue is
// pumped.
//
// ScriptHarness: a real JavaScriptCore runtime (script host factory) over
// the given module classes; evaluates source on the script thread and awaits
// promises that the script makes.
//
// Both install their own main queue (steady clock) as the process's main
// queue for their lifetime; a ScriptHarness may instead be given the main
// queue a test already runs and has installed (on a manual clock, say),
// which it then leaves in place.

#include <memory>
#include <string>
#include <vector>

#include "host/modules/ModuleProvider.h"
#include "host/modules/ModuleRegistry.h"
#include "host/script/ScriptHostFactory.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/TempDir.h"

namespace apps_testing {

class RegistryHarness {
 public:
  explicit RegistryHarness(std::vector<host::ModuleClass> classes);
  ~RegistryHarness();

  host::ModuleRegistry& registry() { return *registry_; }
  platform::MainQueue& mainQueue() { return *main_; }

  // A synchronous call; fails the test when the call is refused.
  host::Value call(const std::string& module, const std::string& function, std::vector<host::Value> arguments = {});
  // An asynchronous call, awaited; fails the test when refused or when it
  // does not settle within 10 s.
  host::Value await(const std::string& module, const std::string& function, std::vector<host::Value> arguments = {});
  // The refusal of a call (empty when the call was accepted).
  std::string refusal(const std::string& module, const std::string& function, std::vector<host::Value> arguments);
  // Posts the application's becoming active and runs the hooks.
  void becomeActive();
  // Runs the destroy hooks (once).
  void stop();

 private:
  std::shared_ptr<platform::MainQueue> main_;
  std::shared_ptr<host::AppContext> context_;
  std::shared_ptr<host::ModuleRegistry> registry_;
  std::vector<std::function<void()>> posted_;
  bool stopped_ = false;
};

class ScriptHarness {
 public:
  explicit ScriptHarness(std::vector<host::ModuleClass> classes,
                         std::shared_ptr<platform::MainQueue> mainQueue = nullptr);
  ~ScriptHarness();

  // Starts the runtime on a bundle that registers the root component and
  // runs body at load time.
  void start(const std::string& body = "");
  // Evaluates source on the script thread; fails the test on an exception.
  host::Value evaluate(const std::string& source);
  // Evaluates expression, awaits the promise it gives (or the value) and
  // answers what it settles to: the value, or {"rejected": message}.
  host::Value await(const std::string& expression);
  // Stops the runtime (destroy hooks run).
  void stop();

  std::shared_ptr<host::ScriptRuntime> runtime() const { return runtime_; }
  platform::MainQueue& mainQueue() { return *main_; }

 private:
  class Delegate;
  class Provider;

  testing_support::TempDir dir_;
  std::shared_ptr<platform::MainQueue> main_;
  std::shared_ptr<Delegate> delegate_;
  std::shared_ptr<Provider> provider_;
  std::unique_ptr<host::ScriptHostFactory> factory_;
  std::shared_ptr<host::ScriptRuntime> runtime_;
  bool ownsMain_ = false;
  int awaited_ = 0;
};

}  // namespace apps_testing
