/*
 * Builds one script runtime's module registry, passes calls through argument conversion to module
 * bodies, and runs the lifecycle hooks. A process-wide list of weak pointers, guarded by one mutex
 * together with the last-heard activity flag, lets one activation reach every live registry, and
 * each registry posts its becomes-active hooks to its own script thread. Once runDestroyHooks has
 * run, calls are refused and main-queue tasks that start afterwards reject instead of running.
 */
#include "host/modules/ModuleRegistry.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace host {

namespace {

std::mutex& liveMutex() {
  static std::mutex mutex;
  return mutex;
}

// Weak pointers, so the list never keeps a registry alive; expired entries are pruned only when a
// new registry is made.
std::vector<std::weak_ptr<ModuleRegistry>>& live() {
  static std::vector<std::weak_ptr<ModuleRegistry>> registries;
  return registries;
}

// Whether the application is active, as the host's subscriber heard it last
// (under liveMutex, with the list).
bool applicationActive = false;

std::string describeException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// What a call gets once the destroy hooks have run.
std::string unavailable(const std::string& moduleName) { return "Module '" + moduleName + "' is no longer available"; }

}  // namespace

// The registry is built with new because the constructor is private, and it is wired up before any
// module is made so each factory sees the context.
std::shared_ptr<ModuleRegistry> ModuleRegistry::make(std::shared_ptr<AppContext> context,
                                                     const std::vector<ModuleClass>& classes,
                                                     std::shared_ptr<platform::MainQueue> mainQueue,
                                                     ScriptThreadPoster postToScriptThread) {
  std::shared_ptr<ModuleRegistry> registry(new ModuleRegistry());
  registry->context_ = std::move(context);
  registry->mainQueue_ = mainQueue ? std::move(mainQueue) : platform::MainQueue::mainShared();
  registry->post_ = std::move(postToScriptThread);
  registry->queue_ = std::make_unique<platform::SerialQueue>("module host");

  for (const auto& moduleClass : classes) {
    if (!moduleClass.make) continue;
    std::shared_ptr<ModuleBase> instance;
    ModuleDefinition definition;
    try {
      instance = moduleClass.make(registry->context_);
      // The definition is taken inside the try, so a throwing definition drops the module just as
      // a throwing constructor does.
      if (instance) definition = instance->definition();
    } catch (...) {
      // A module that cannot be made is left out; the others still run.
      std::fprintf(stderr, "Module host: a module could not be made: %s\n",
                   describeException(std::current_exception()).c_str());
      continue;
    }
    if (!instance) continue;
    // An empty override name counts as none: an entry named "" whose definition says Chime
    // registers as Chime.
    std::string name = moduleClass.name && !moduleClass.name->empty() ? *moduleClass.name : definition.moduleName();
    if (name.empty()) continue;  // nothing could ever reach it
    RegisteredModule entry{std::move(name), std::move(instance), std::move(definition)};
    auto existing = std::find_if(registry->modules_.begin(), registry->modules_.end(),
                                 [&](const RegisteredModule& m) { return m.name == entry.name; });
    // Replacing in place keeps the position of the first module with that name.
    if (existing != registry->modules_.end()) {
      *existing = std::move(entry);
    } else {
      registry->modules_.push_back(std::move(entry));
    }
  }

  // Registering and reading the activity flag under the same lock as the activation means an
  // activation either finds this registry in the list or has already set the flag; it never misses
  // both.
  std::lock_guard lock(liveMutex());
  auto& registries = live();
  registries.erase(std::remove_if(registries.begin(), registries.end(), [](const auto& w) { return w.expired(); }),
                   registries.end());
  registries.push_back(registry);
  // Made while the application is active: it missed the activation. (Made
  // before the activation, it is in the list the activation walks.)
  registry->activeAtCreation_ = applicationActive;
  return registry;
}

ModuleRegistry::~ModuleRegistry() {
  // queue_ joins its thread here: never the last owner on that thread, since
  // queued bodies hold only their module, never the registry.
  queue_.reset();
}

const RegisteredModule* ModuleRegistry::find(const std::string& moduleName) const {
  for (const auto& m : modules_) {
    if (m.name == moduleName) return &m;
  }
  return nullptr;
}

std::vector<std::string> ModuleRegistry::modulesListing(const std::string& eventName) const {
  std::vector<std::string> names;
  for (const auto& m : modules_) {
    if (m.definition.listsEvent(eventName)) names.push_back(m.name);
  }
  return names;
}

// Refuses without converting anything when the module or function is missing or the function is
// asynchronous.
CallResult ModuleRegistry::callSync(const std::string& moduleName, const std::string& functionName,
                                    const std::vector<Value>& arguments) {
  const RegisteredModule* module = find(moduleName);
  const FunctionDefinition* function = module ? module->definition.findFunction(functionName) : nullptr;
  if (!function || function->isAsync) {
    CallResult result;
    result.error = "Module '" + moduleName + "' has no synchronous function '" + functionName + "'";
    return result;
  }
  return callSync(*module, *function, arguments);
}

bool ModuleRegistry::prepareCall(const RegisteredModule& module, const FunctionDefinition& function,
                                 const std::vector<Value>& arguments, ConvertedArguments& converted,
                                 CallResult& result) const {
  if (destroyed_) {
    result.error = unavailable(module.name);
    return false;
  }
  converted = convertArguments(function.name, arguments, function.arguments);
  if (!converted.ok()) {
    result.error = std::move(converted.error);
    result.isTypeError = true;
    return false;
  }
  return true;
}

CallResult ModuleRegistry::callSync(const RegisteredModule& module, const FunctionDefinition& function,
                                    const std::vector<Value>& arguments) {
  CallResult result;
  ConvertedArguments converted;
  if (!prepareCall(module, function, arguments, converted, result)) return result;
  return callSync(module, function, std::move(converted));
}

CallResult ModuleRegistry::callSync(const RegisteredModule& module, const FunctionDefinition& function,
                                    ConvertedArguments converted) {
  CallResult result;
  // Checked again because callers with pre-converted arguments enter this overload directly and
  // skip prepareCall.
  if (destroyed_) {
    result.error = unavailable(module.name);
    return result;
  }
  // Typed bodies read their arguments by position without bounds checks, so there must be exactly
  // one value per declared argument.
  TV_ASSERT(converted.ok() && converted.values.size() == function.arguments.size(),
            "converted arguments match the declaration");
  // A throwing body becomes an error result naming module.function and the exception text; nothing
  // propagates to the caller.
  try {
    result.value = function.syncBody(converted.values);
  } catch (...) {
    result.error =
        "Function '" + module.name + "." + function.name + "' failed: " + describeException(std::current_exception());
  }
  return result;
}

CallResult ModuleRegistry::callAsync(const std::string& moduleName, const std::string& functionName,
                                     const std::vector<Value>& arguments, Promise::Settle settle, Reject reject) {
  const RegisteredModule* module = find(moduleName);
  const FunctionDefinition* function = module ? module->definition.findFunction(functionName) : nullptr;
  if (!function || !function->isAsync) {
    CallResult result;
    result.error = "Module '" + moduleName + "' has no asynchronous function '" + functionName + "'";
    return result;
  }
  return callAsync(*module, *function, arguments, std::move(settle), std::move(reject));
}

CallResult ModuleRegistry::callAsync(const RegisteredModule& module, const FunctionDefinition& function,
                                     const std::vector<Value>& arguments, Promise::Settle settle, Reject reject) {
  CallResult result;
  ConvertedArguments converted;
  if (!prepareCall(module, function, arguments, converted, result)) return result;
  return callAsync(module, function, std::move(converted), std::move(settle), std::move(reject));
}

CallResult ModuleRegistry::callAsync(const RegisteredModule& module, const FunctionDefinition& function,
                                     ConvertedArguments converted, Promise::Settle settle, Reject reject) {
  CallResult result;
  if (destroyed_) {
    result.error = unavailable(module.name);
    return result;
  }
  TV_ASSERT(converted.ok() && converted.values.size() == function.arguments.size(),
            "converted arguments match the declaration");
  // The settle and reject callbacks run later, on whichever thread resolves or rejects the
  // promise.
  Promise promise(std::move(settle), std::move(reject));
  // The task captures the module instance rather than the registry, so queued work keeps the
  // module alive but never becomes the registry's last owner on the queue's thread.
  auto task = [instance = module.instance, body = function.asyncBody, args = std::move(converted.values), promise,
               label = module.name + "." + function.name, discarded = discarded_]() {
    // A call accepted before the destroy hooks ran never reaches a module
    // after them: the module has released what the body would use.
    if (discarded->load(std::memory_order_acquire)) {
      // The module name is taken as the label's text before its first dot.
      promise.rejectIfPending(unavailable(label.substr(0, label.find('.'))));
      return;
    }
    try {
      body(args, promise);
    } catch (...) {
      // rejectIfPending leaves a promise the body already resolved untouched, so a throw after
      // resolving is dropped.
      promise.rejectIfPending("Function '" + label + "' failed: " + describeException(std::current_exception()));
    }
  };
  if (function.queue == RunQueue::main) {
    mainQueue_->async(std::move(task));
  } else {
    queue_->async(std::move(task));
  }
  // An ok result returns at once; the body's outcome arrives only through settle or reject.
  return result;
}

// A missing hook is skipped, and a throwing one is reported on standard error so the other
// modules' hooks still run.
void ModuleRegistry::runHook(const RegisteredModule& module, const std::function<void()>& hook, const char* what) {
  if (!hook) return;
  try {
    hook();
  } catch (...) {
    std::fprintf(stderr, "Module '%s': %s hook failed: %s\n", module.name.c_str(), what,
                 describeException(std::current_exception()).c_str());
  }
}

void ModuleRegistry::runCreateHooks() {
  for (const auto& m : modules_) runHook(m, m.definition.createHook(), "create");
  // Cleared first so the catch-up activation runs at most once per registry.
  if (activeAtCreation_) {
    activeAtCreation_ = false;
    runBecomesActiveHooks();
  }
}

void ModuleRegistry::runBecomesActiveHooks() {
  // Skipped after destroy, because a posted activation can reach the script thread after the
  // destroy hooks.
  if (destroyed_) return;
  for (const auto& m : modules_) runHook(m, m.definition.becomesActiveHook(), "becomes-active");
}

void ModuleRegistry::runDestroyHooks() {
  if (destroyed_) return;
  destroyed_ = true;
  // Waiting on the queue from its own thread would block forever on the sync below.
  TV_ASSERT(!queue_->isCurrent(), "destroy hooks must not run on the module host's queue");
  // Bodies already on the host's queue still run first; main-queue bodies
  // that have not started by now never will.
  queue_->sync([] {});
  // Set only after the drain, so bodies already on the serial queue run normally, while main-queue
  // tasks that start later see it and reject.
  discarded_->store(true, std::memory_order_release);
  // The hooks run after the drain, so no serial-queue body overlaps a destroy hook.
  for (const auto& m : modules_) runHook(m, m.definition.destroyHook(), "destroy");
}

void ModuleRegistry::applicationDidBecomeActive() {
  // Without a poster there is no script thread to reach, so this registry drops the activation.
  if (!post_) return;
  // Only a weak pointer is posted, so a pending activation neither keeps the registry alive nor
  // runs on one already freed.
  std::weak_ptr<ModuleRegistry> weakThis = weak_from_this();
  post_([weakThis] {
    if (auto self = weakThis.lock()) self->runBecomesActiveHooks();
  });
}

void ModuleRegistry::applicationWillResignActiveEverywhere() {
  std::lock_guard lock(liveMutex());
  applicationActive = false;
}

void ModuleRegistry::applicationDidBecomeActiveEverywhere() {
  // Strong pointers are collected under the mutex and notified after it is released, so no posting
  // happens while the list lock is held.
  std::vector<std::shared_ptr<ModuleRegistry>> registries;
  {
    std::lock_guard lock(liveMutex());
    applicationActive = true;
    for (const auto& w : live()) {
      if (auto r = w.lock()) registries.push_back(std::move(r));
    }
  }
  for (const auto& r : registries) r->applicationDidBecomeActive();
}

}  // namespace host
