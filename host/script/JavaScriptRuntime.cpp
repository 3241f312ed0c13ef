/*
 * Runs a script bundle in a JavaScriptCore context on its own script thread and gives the script
 * native modules, listeners, timers and component registration as host functions. start() makes
 * the runtime and posts begin(), which creates the context and watchdog, builds the module
 * registry, installs the converter and globals, then loads the bundle and calls the root
 * component. Every host function is an object of one class whose private HostFunction says which
 * branch of call() it takes. Other threads reach the script thread only through the Mailbox, which
 * drops blocks once stop() closes it. Script values kept across calls are protected on entry and
 * unprotected together in end().
 */
#include "host/script/JavaScriptRuntime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "host/script/ScriptConsole.h"
#include "host/script/ScriptValues.h"
#include "platform/dispatch/Assert.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/FileManager.h"

// Exported by the system's JavaScriptCore, though left out of its public
// headers: names a function called with (promise, reason) for each promise
// rejected with no handler.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                                             JSValueRef* exception);
// Also exported and left out: a watchdog that asks callback, once a script
// has run for limit seconds of CPU time without returning, whether to end it.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
extern "C" void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                    JSShouldTerminateCallback callback, void* context);

namespace host {

using namespace host::script;

// Hands blocks to the script thread from any thread, for as long as the
// runtime lives; afterwards it drops them. Promise settlements and events
// hold this, never the runtime.
struct JavaScriptRuntime::Mailbox {
  std::mutex mutex;
  // Set by the constructor and cleared by close(). post() reads it under the mutex, so a post that
  // takes the lock after close() is dropped.
  ScriptThread* thread = nullptr;

  // False when the mailbox is closed or the thread refused the block; the block is then dropped.
  bool post(std::function<void()> block) {
    std::lock_guard lock(mutex);
    return thread && thread->post(std::move(block));
  }
  void close() {
    std::lock_guard lock(mutex);
    thread = nullptr;
  }
};

// Private data of every native function object the runtime makes. kind picks the branch in call(),
// and the other fields carry what that branch needs. Each one is owned by its script object and
// deleted in finalize().
struct JavaScriptRuntime::HostFunction {
  enum class Kind {
    moduleFunction,
    addListener,
    removeListener,
    requireNativeModule,
    setTimeout,
    setInterval,
    clearTimer,
    registerComponent,
  };
  Kind kind;
  JavaScriptRuntime* runtime = nullptr;
  std::string module;
  std::string name;  // function name or event name
  bool isAsync = false;
  // Read only by removeListener, to find the one entry its subscription stands for.
  uint64_t id = 0;  // listener id
  // Module functions: bound once, valid for the registry's life.
  const RegisteredModule* boundModule = nullptr;
  // callModuleFunction reads both without a check, so installGlobals sets them right after making
  // each moduleFunction.
  const FunctionDefinition* boundFunction = nullptr;
};

namespace {

// Largest signed 32-bit value, used as the ceiling for timer delays in addTimer().
constexpr double kLongestTimerDelayMs = 2147483647;

// How often a script that does not return is asked whether to go on (CPU
// seconds), and how long stop() waits for the script thread before letting
// it go: a script in an endless chain of microtasks returns to the engine
// between its steps, so the watchdog never sees one step run long.
constexpr double kWatchdogInterval = 0.05;
// Used only when stop() has an owner to keep alive; from the destructor the wait has no limit.
constexpr std::chrono::milliseconds kLongestStop{500};

// A promise rejected with nothing to handle it (an exception thrown in a
// then-callback or an async listener) is reported like any script exception.
JSValueRef reportUnhandledRejection(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                    JSValueRef*) {
  // The engine passes (promise, reason); with fewer arguments the reason reported is undefined.
  JSValueRef reason = argc > 1 ? argv[1] : JSValueMakeUndefined(ctx);
  std::string line = "Script error in a promise: " + describeException(ctx, reason) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);  // whole, even past an embedded NUL
  return JSValueMakeUndefined(ctx);
}

// Sets *exception and returns undefined, so a callback can return the result directly and the
// engine throws the pending exception.
JSValueRef throwError(JSContextRef ctx, JSValueRef* exception, const std::string& message, bool typeError) {
  *exception = makeError(ctx, message, typeError);
  return JSValueMakeUndefined(ctx);
}

// Value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> JavaScriptRuntime::bundlePath(const std::string& url) {
  if (!url.empty() && url[0] == '/') return url;
  const std::string scheme = "file://";
  if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;  // another host
  auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // Both digits must lie before the end. A "%4" at the end or a "%zz" refuses the whole URL
      // instead of keeping a raw percent sign.
      int hi = i + 2 < rest.size() ? hexDigit(rest[i + 1]) : -1;
      int lo = i + 2 < rest.size() ? hexDigit(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      char c = static_cast<char>(hi * 16 + lo);
      // A decoded NUL is refused because the path would stop early wherever it is used as a C
      // string.
      if (c == '\0') return std::nullopt;
      path.push_back(c);
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  return path;
}

// begin() is the first block posted, so every later post() runs after the context exists. self is
// a raw pointer; the runtime's destructor calls stop(), which ends the thread before any member
// goes.
std::shared_ptr<JavaScriptRuntime> JavaScriptRuntime::start(Configuration configuration) {
  std::shared_ptr<JavaScriptRuntime> runtime(new JavaScriptRuntime(std::move(configuration)));
  JavaScriptRuntime* self = runtime.get();
  runtime->thread_->post([self] { self->begin(); });
  return runtime;
}

JavaScriptRuntime::JavaScriptRuntime(Configuration configuration)
    : configuration_(std::move(configuration)),
      appContext_(std::make_shared<AppContext>()),
      mailbox_(std::make_shared<Mailbox>()),
      thread_(std::make_unique<ScriptThread>("script")) {
  // Defaults are filled before the mailbox opens: the provider from ModuleProvider::lookup(), the
  // queue from the main queue.
  if (!configuration_.provider) configuration_.provider = ModuleProvider::lookup();
  if (!configuration_.mainQueue) configuration_.mainQueue = platform::MainQueue::mainShared();
  if (configuration_.viewControllerProvider)
    appContext_->setViewControllerProvider(configuration_.viewControllerProvider);
  // Opens the mailbox; posts reach the script thread until stop() closes it.
  mailbox_->thread = thread_.get();
}

// Here weak_from_this() is already empty, so stop() waits for the script thread without a limit.
JavaScriptRuntime::~JavaScriptRuntime() { stop(); }

// Locked because begin() and end() set registry_ on the script thread while any thread may read
// it.
std::shared_ptr<ModuleRegistry> JavaScriptRuntime::moduleRegistry() const {
  std::lock_guard lock(registryMutex_);
  return registry_;
}

CodeSigningEntitlements JavaScriptRuntime::entitlements() const {
  std::lock_guard lock(registryMutex_);
  return entitlements_;
}

bool JavaScriptRuntime::post(std::function<void()> block) { return mailbox_->post(std::move(block)); }

// Runs source on the script thread and answers done there with (true, the result walked as an
// any-value parameter) or (false, the error text). A result the converter refuses is answered as
// undefined. Without done, an exception is only reported.
void JavaScriptRuntime::evaluate(std::string source, std::function<void(bool, Value)> done) {
  // Shared so one callback can answer either inside the posted block or below when posting fails;
  // if the moved block held the only copy, a refused post would drop it.
  auto shared = std::make_shared<std::function<void(bool, Value)>>(std::move(done));
  bool posted = post([this, source = std::move(source), shared] {
    auto& done = *shared;
    // ctx_ is null once end() has released the context.
    if (!ctx_) {
      if (done) done(false, Value("the runtime has no context"));
      return;
    }
    JSStringRef script = makeJSString(source);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(ctx_, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    if (!done) {
      if (exception) report("Script error", exception);
      return;
    }
    if (exception) {
      done(false, Value(describeException(ctx_, exception)));
    } else {
      done(true, converter_.convertAny(ctx_, result).value_or(Value::undefined()));
    }
  });
  // A stopped runtime still answers, on the calling thread.
  if (!posted && *shared) (*shared)(false, Value("the runtime has stopped"));
}

// Any thread. Before the registry exists or after end() this does nothing.
void JavaScriptRuntime::applicationDidBecomeActive() {
  if (auto registry = moduleRegistry()) registry->applicationDidBecomeActive();
}

// Only the first caller passes the running_ exchange; later calls return at once. stopMutex_ makes
// a concurrent second caller wait until the first call has finished.
void JavaScriptRuntime::stop() {
  std::lock_guard lock(stopMutex_);
  if (!running_.exchange(false, std::memory_order_acq_rel)) return;
  // Waiting for the script thread from the script thread itself would never end.
  TV_ASSERT(!thread_->isCurrent(), "a script runtime cannot stop itself from its script thread");
  // A script that is running now is ended by the watchdog (see begin()).
  stopRequested_.store(true, std::memory_order_release);
  // While the script thread may still run, everything it touches must stay:
  // its final block holds the runtime, so a thread that is let go keeps it.
  // (From the destructor nothing can be kept, and the wait is unbounded.)
  auto protectedThis = weak_from_this().lock();
  // end() is the thread's last block. With an owner the block holds it and the wait is bounded by
  // kLongestStop; from the destructor there is no owner to hold, so stop() waits until the thread
  // finishes.
  thread_->stop([this, protectedThis] { end(); },
                protectedThis ? std::optional<std::chrono::milliseconds>(kLongestStop) : std::nullopt);
  // From here on, events and promise answers posted from any thread are dropped.
  mailbox_->close();
}

// Watchdog callback on the script thread. It ends the running script only after stop() was
// requested; otherwise it sets the limit again so it is asked after another kWatchdogInterval of
// CPU time.
bool JavaScriptRuntime::shouldTerminate(JSContextRef ctx, void* context) {
  auto* self = static_cast<JavaScriptRuntime*>(context);
  if (self->stopRequested_.load(std::memory_order_acquire)) return true;
  // The engine asks once per limit; setting the limit again asks again.
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kWatchdogInterval, &JavaScriptRuntime::shouldTerminate,
                                      context);
  return false;
}

// Script thread: make the modules, install the globals, run the bundle.
void JavaScriptRuntime::begin() {
  ctx_ = JSGlobalContextCreate(nullptr);
  // A script that never returns (an endless loop at the top level or in a
  // timer) is ended once the runtime stops.
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx_), kWatchdogInterval, &JavaScriptRuntime::shouldTerminate,
                                      this);
  // One class serves every host function: calls go to callAsFunction and finalize deletes each
  // HostFunction.
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = "NativeFunction";
  definition.callAsFunction = &JavaScriptRuntime::callAsFunction;
  definition.finalize = &JavaScriptRuntime::finalize;
  functionClass_ = JSClassCreate(&definition);
  // Read before any script runs, so a bundle that later replaces Function or its prototype does
  // not change what host functions inherit.
  JSValueRef functionConstructor = getProperty(ctx_, JSContextGetGlobalObject(ctx_), "Function");
  if (JSValueIsObject(ctx_, functionConstructor)) {
    functionPrototype_ = getProperty(ctx_, JSValueToObject(ctx_, functionConstructor, nullptr), "prototype");
  }

  // Callbacks that other threads run hold the mailbox weakly, so once the runtime and its mailbox
  // are gone they do nothing.
  std::weak_ptr<Mailbox> weakMailbox = mailbox_;
  // Module events from any thread are delivered on the script thread. this is used only inside the
  // posted block, which runs only while the mailbox is open.
  appContext_->setEventSink([weakMailbox, this](const std::string& eventName, const Object& payload) {
    auto mailbox = weakMailbox.lock();
    if (!mailbox) return;
    mailbox->post([this, eventName, payload] { deliverEvent(eventName, payload); });
  });
  // The last argument lets the registry run blocks on the script thread through the same mailbox.
  auto registry = ModuleRegistry::make(appContext_, configuration_.provider->getModuleClasses(),
                                       configuration_.mainQueue, [weakMailbox](std::function<void()> block) {
                                         if (auto mailbox = weakMailbox.lock()) mailbox->post(std::move(block));
                                       });
  {
    // The registry pointers and the entitlements are set under one lock, so moduleRegistry() and
    // entitlements() on other threads see all of them or none.
    std::lock_guard lock(registryMutex_);
    registry_ = registry;
    scriptRegistry_ = registry.get();
    entitlements_ = configuration_.provider->getAppCodeSignEntitlements();
  }
  // Create hooks run before any global exists, so no script reaches a module before its hook ran.
  registry->runCreateHooks();
  converter_.install(ctx_);  // before any script can patch what it uses
  // Globals come before the bundle so that its top level can call NativeModules, timers and
  // AppRegistry.
  installGlobals();
  loadBundle();
}

// Script thread, last block: destroy hooks, then let go of every value.
void JavaScriptRuntime::end() {
  // Destroy hooks run before the event sink is cleared and before the context goes.
  std::shared_ptr<ModuleRegistry> registry = moduleRegistry();
  if (registry) registry->runDestroyHooks();
  // After this, modules can post no new events.
  appContext_->setEventSink(nullptr);
  if (ctx_) {
    // Each kept value is unprotected once before the maps are cleared. The context is released
    // only after that and after the converter let go of its own objects.
    for (auto& [id, p] : pending_) {
      JSValueUnprotect(ctx_, p.resolve);
      JSValueUnprotect(ctx_, p.reject);
    }
    for (auto& [module, events] : listeners_) {
      for (auto& [event, list] : events) {
        for (auto& l : list) JSValueUnprotect(ctx_, l.function);
      }
    }
    for (auto& [id, timer] : timers_) {
      JSValueUnprotect(ctx_, timer.function);
      for (auto a : timer.arguments) JSValueUnprotect(ctx_, a);
    }
    for (auto& [name, c] : components_) JSValueUnprotect(ctx_, c);
    for (auto& [name, m] : moduleObjects_) JSValueUnprotect(ctx_, m);
    pending_.clear();
    listeners_.clear();
    timers_.clear();
    components_.clear();
    moduleObjects_.clear();
    functionPrototype_ = nullptr;
    converter_.release(ctx_);
    JSGlobalContextRelease(ctx_);
    ctx_ = nullptr;
  }
  // The class is released only after the context that made objects from it.
  if (functionClass_) {
    JSClassRelease(functionClass_);
    functionClass_ = nullptr;
  }
  // Cleared on the script thread, the only thread that reads it; registry_ follows under the lock
  // for the readers on other threads.
  scriptRegistry_ = nullptr;
  std::lock_guard lock(registryMutex_);
  registry_.reset();
}

// kind is a HostFunction::Kind passed as int. From here the HostFunction is owned by the new
// object and deleted in finalize(); its runtime field lets callAsFunction find this runtime.
JSObjectRef JavaScriptRuntime::makeHostFunction(int kind, std::string module, std::string name, bool isAsync,
                                                uint64_t id) {
  auto* data =
      new HostFunction{static_cast<HostFunction::Kind>(kind), this, std::move(module), std::move(name), isAsync, id};
  JSObjectRef function = JSObjectMake(ctx_, functionClass_, data);
  // Scripts use native functions as functions: call, apply, bind.
  if (functionPrototype_) JSObjectSetPrototype(ctx_, function, functionPrototype_);
  return function;
}

// Runs when the collector frees the object or its context goes; the data goes with it.
void JavaScriptRuntime::finalize(JSObjectRef object) { delete static_cast<HostFunction*>(JSObjectGetPrivate(object)); }

JSValueRef JavaScriptRuntime::callAsFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                             const JSValueRef argv[], JSValueRef* exception) {
  auto* data = static_cast<HostFunction*>(JSObjectGetPrivate(function));
  // An object with no data, or data with no runtime, gives undefined.
  if (!data || !data->runtime) return JSValueMakeUndefined(ctx);
  return data->runtime->call(*data, argc, argv, exception);
}

// Builds the script's view of the host: NativeModules with one object per module,
// requireNativeModule, the console, timer globals, the rejection reporter and AppRegistry. Runs
// once in begin(), before the bundle.
void JavaScriptRuntime::installGlobals() {
  using Kind = HostFunction::Kind;
  JSObjectRef global = JSContextGetGlobalObject(ctx_);
  auto registry = moduleRegistry();

  JSObjectRef nativeModules = JSObjectMake(ctx_, nullptr, nullptr);
  // Each module object gets one host function per function in its definition, and addListener only
  // when the module declares events.
  for (const auto& module : registry->modules()) {
    JSObjectRef object = JSObjectMake(ctx_, nullptr, nullptr);
    for (const auto& f : module.definition.functions()) {
      JSObjectRef fn = makeHostFunction(static_cast<int>(Kind::moduleFunction), module.name, f.name, f.isAsync);
      auto* data = static_cast<HostFunction*>(JSObjectGetPrivate(fn));
      data->boundModule = &module;
      data->boundFunction = &f;
      setProperty(ctx_, object, f.name.c_str(), fn);
    }
    if (!module.definition.eventNames().empty()) {
      setProperty(ctx_, object, "addListener", makeHostFunction(static_cast<int>(Kind::addListener), module.name));
    }
    // Kept protected in moduleObjects_ so that requireNativeModule returns this same object even
    // after a script deletes it from NativeModules.
    JSValueProtect(ctx_, object);
    moduleObjects_[module.name] = object;
    setProperty(ctx_, nativeModules, module.name.c_str(), object);
  }
  setProperty(ctx_, global, "NativeModules", nativeModules);
  setProperty(ctx_, global, "requireNativeModule", makeHostFunction(static_cast<int>(Kind::requireNativeModule)));

  ScriptConsole::install(ctx_);

  setProperty(ctx_, global, "setTimeout", makeHostFunction(static_cast<int>(Kind::setTimeout)));
  setProperty(ctx_, global, "setInterval", makeHostFunction(static_cast<int>(Kind::setInterval)));
  // clearTimeout and clearInterval share one kind: timeouts and intervals take ids from one
  // counter and live in one map.
  setProperty(ctx_, global, "clearTimeout", makeHostFunction(static_cast<int>(Kind::clearTimer)));
  setProperty(ctx_, global, "clearInterval", makeHostFunction(static_cast<int>(Kind::clearTimer)));

  JSGlobalContextSetUnhandledRejectionCallback(
      ctx_, JSObjectMakeFunctionWithCallback(ctx_, nullptr, &reportUnhandledRejection), nullptr);

  JSObjectRef appRegistry = JSObjectMake(ctx_, nullptr, nullptr);
  setProperty(ctx_, appRegistry, "registerComponent", makeHostFunction(static_cast<int>(Kind::registerComponent)));
  setProperty(ctx_, global, "AppRegistry", appRegistry);
}

// The delegate may be gone, and then no bundle runs. Each failure is written to stderr and returns
// without running the root component.
void JavaScriptRuntime::loadBundle() {
  auto delegate = configuration_.delegate.lock();
  std::optional<std::string> url = delegate ? delegate->bundleURL() : std::nullopt;
  if (!url) {
    std::fprintf(stderr, "Script host: no script bundle to run\n");
    return;
  }
  auto path = bundlePath(*url);
  if (!path) {
    std::fprintf(stderr, "Script host: cannot load a script bundle from %s\n", url->c_str());
    return;
  }
  // Only a regular file that reads whole is a bundle: a folder or a file
  // without permission is reported as unreadable, not run as empty.
  std::optional<std::string> text = platform::FileManager::defaultManager()->contentsAtPath(*path);
  if (!text) {
    std::fprintf(stderr, "Script host: cannot read the script bundle %s\n", path->c_str());
    return;
  }
  JSStringRef source = makeJSString(*text);
  JSStringRef sourceURL = makeJSString(*path);
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx_, source, nullptr, sourceURL, 1, &exception);
  JSStringRelease(source);
  JSStringRelease(sourceURL);
  if (exception) {
    report("Script error while loading " + *path, exception);
    return;
  }
  // Runs only after the bundle finished without an exception, so the registerComponent calls at
  // its top level have already run.
  runRootComponent();
}

// Calls the provider registered under moduleName with no arguments. When it returns a function,
// that function is called with an empty props object; any other return value ends here without a
// report.
void JavaScriptRuntime::runRootComponent() {
  auto it = components_.find(configuration_.moduleName);
  if (it == components_.end()) {
    std::fprintf(stderr, "Script host: the bundle registers no component \"%s\"\n", configuration_.moduleName.c_str());
    return;
  }
  JSValueRef exception = nullptr;
  JSValueRef component = JSObjectCallAsFunction(ctx_, it->second, nullptr, 0, nullptr, &exception);
  if (exception) {
    report("Script error in the provider of \"" + configuration_.moduleName + "\"", exception);
    return;
  }
  if (component && JSValueIsObject(ctx_, component)) {
    JSObjectRef object = JSValueToObject(ctx_, component, nullptr);
    if (object && JSObjectIsFunction(ctx_, object)) {
      JSValueRef props = JSObjectMake(ctx_, nullptr, nullptr);
      JSObjectCallAsFunction(ctx_, object, nullptr, 1, &props, &exception);
      if (exception) report("Script error in \"" + configuration_.moduleName + "\"", exception);
    }
  }
}

void JavaScriptRuntime::report(const std::string& what, JSValueRef exception) {
  // A script ended because the runtime stops is no script error.
  if (stopRequested_.load(std::memory_order_acquire)) return;
  // Writes what and the exception's description to stderr as one line.
  std::string line = what + ": " + describeException(ctx_, exception) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);  // whole, even past an embedded NUL
}

// Dispatches every host function on its kind. Each branch returns the value the script call gets,
// or sets *exception through throwError.
JSValueRef JavaScriptRuntime::call(const HostFunction& f, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
  using Kind = HostFunction::Kind;
  switch (f.kind) {
    case Kind::moduleFunction:
      return callModuleFunction(f, argc, argv, exception);

    case Kind::addListener: {
      if (argc < 2 || !JSValueIsString(ctx_, argv[0]) || !JSValueIsObject(ctx_, argv[1]) ||
          !JSObjectIsFunction(ctx_, JSValueToObject(ctx_, argv[1], nullptr))) {
        return throwError(ctx_, exception, "addListener takes an event name and a listener function", true);
      }
      // describe makes text of the name only after the checks above showed it is a string.
      std::string eventName = describe(ctx_, argv[0]);
      JSObjectRef listener = JSValueToObject(ctx_, argv[1], nullptr);
      // Protected while it sits in listeners_; removeListener and end() unprotect it.
      JSValueProtect(ctx_, listener);
      uint64_t id = nextListenerId_++;
      listeners_[f.module][eventName].push_back({id, listener});
      JSObjectRef subscription = JSObjectMake(ctx_, nullptr, nullptr);
      // The subscription's remove carries module, event and id, so it removes exactly this
      // listener. A second call finds nothing and only prunes empty entries.
      setProperty(ctx_, subscription, "remove",
                  makeHostFunction(static_cast<int>(Kind::removeListener), f.module, eventName, false, id));
      return subscription;
    }

    case Kind::removeListener: {
      auto events = listeners_.find(f.module);
      if (events == listeners_.end()) return JSValueMakeUndefined(ctx_);
      auto list = events->second.find(f.name);
      if (list == events->second.end()) return JSValueMakeUndefined(ctx_);
      for (auto it = list->second.begin(); it != list->second.end(); ++it) {
        if (it->id == f.id) {
          JSValueUnprotect(ctx_, it->function);
          list->second.erase(it);
          break;
        }
      }
      // Names without listeners go, so that listening under ever new names
      // and removing again keeps nothing.
      if (list->second.empty()) events->second.erase(list);
      if (events->second.empty()) listeners_.erase(events);
      return JSValueMakeUndefined(ctx_);
    }

    case Kind::requireNativeModule: {
      // The name is described before the checks so the error can quote it. A non-string argument
      // is refused even when its text names a module.
      std::string name = argc > 0 ? describe(ctx_, argv[0]) : std::string();
      auto it = moduleObjects_.find(name);
      if (argc == 0 || !JSValueIsString(ctx_, argv[0]) || it == moduleObjects_.end()) {
        // A plain Error, not a TypeError.
        return throwError(ctx_, exception, "Cannot find native module '" + name + "'", false);
      }
      return it->second;
    }

    case Kind::setTimeout:
    case Kind::setInterval:
      return addTimer(argc, argv, f.kind == Kind::setInterval);

    case Kind::clearTimer:
      clearTimer(argc, argv);
      return JSValueMakeUndefined(ctx_);

    case Kind::registerComponent: {
      if (argc < 2 || !JSValueIsString(ctx_, argv[0]) || !JSValueIsObject(ctx_, argv[1]) ||
          !JSObjectIsFunction(ctx_, JSValueToObject(ctx_, argv[1], nullptr))) {
        return throwError(ctx_, exception, "registerComponent takes a name and a component provider", true);
      }
      std::string name = describe(ctx_, argv[0]);
      JSObjectRef provider = JSValueToObject(ctx_, argv[1], nullptr);
      JSValueProtect(ctx_, provider);
      // A name registered again replaces the earlier provider, which is unprotected; the new
      // provider stays protected.
      auto [it, inserted] = components_.emplace(name, provider);
      if (!inserted) {
        JSValueUnprotect(ctx_, it->second);
        it->second = provider;
      }
      return argv[0];
    }
  }
  return JSValueMakeUndefined(ctx_);
}

// A synchronous function returns the module's value or throws. An asynchronous one returns a
// promise at once, whose resolve and reject wait in pending_ under an id until the module answers
// through the mailbox.
JSValueRef JavaScriptRuntime::callModuleFunction(const HostFunction& f, size_t argc, const JSValueRef argv[],
                                                 JSValueRef* exception) {
  // Read without the lock: only the script thread writes it, in begin() and end().
  ModuleRegistry* registry = scriptRegistry_;
  // Converted and checked before the module is reached: a refusal is a
  // TypeError here, or the rejection of the promise below.
  ConvertedArguments arguments =
      converter_.convert(ctx_, f.boundFunction->name, argc, argv, f.boundFunction->arguments);

  if (!f.isAsync) {
    CallResult result;
    if (!arguments.ok()) {
      // The third field marks a refused conversion as a TypeError.
      result = CallResult{{}, std::move(arguments.error), true};
    } else {
      result = registry ? registry->callSync(*f.boundModule, *f.boundFunction, std::move(arguments))
                        : CallResult{{}, "no modules"};
    }
    if (!result.ok()) return throwError(ctx_, exception, result.error, result.isTypeError);
    return toJS(ctx_, result.value);
  }

  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  JSValueRef promiseException = nullptr;
  JSObjectRef promise = JSObjectMakeDeferredPromise(ctx_, &resolve, &reject, &promiseException);
  // When the engine cannot make a promise, its exception is thrown to the caller.
  if (!promise) {
    *exception = promiseException;
    return JSValueMakeUndefined(ctx_);
  }
  uint64_t id = nextPromiseId_++;
  std::weak_ptr<Mailbox> weakMailbox = mailbox_;
  // May run on any thread at any time, even after the runtime is gone. It holds the mailbox only
  // weakly, and this is used only in the posted block, which calls settle() on the script thread.
  auto settleLater = [weakMailbox, this, id](bool resolved, Value value, std::string message) {
    auto mailbox = weakMailbox.lock();
    if (!mailbox) return;
    mailbox->post([this, id, resolved, value = std::move(value), message = std::move(message)] {
      settle(id, resolved, value, message);
    });
  };
  CallResult result;
  if (!arguments.ok()) {
    result = CallResult{{}, std::move(arguments.error), true};
  } else if (registry) {
    result = registry->callAsync(
        *f.boundModule, *f.boundFunction, std::move(arguments),
        [settleLater](Value value) { settleLater(true, std::move(value), {}); },
        [settleLater](std::string message) { settleLater(false, {}, std::move(message)); });
  } else {
    result = CallResult{{}, "no modules"};
  }
  // A call that fails to start rejects its promise at once and leaves nothing in pending_, so a
  // later answer for this id finds nothing.
  if (!result.ok()) {
    JSValueRef error = makeError(ctx_, result.error, result.isTypeError);
    JSObjectCallAsFunction(ctx_, reject, nullptr, 1, &error, nullptr);
    return promise;
  }
  // Protected because they outlive this call; settle() or end() unprotects them.
  JSValueProtect(ctx_, resolve);
  JSValueProtect(ctx_, reject);
  pending_[id] = {resolve, reject};
  return promise;
}

// The entry leaves pending_ before the script is called, so a second or nested answer for the same
// id finds nothing. Either resolve or reject is called, and then both are unprotected.
void JavaScriptRuntime::settle(uint64_t promiseId, bool resolved, const Value& value, const std::string& message) {
  auto it = pending_.find(promiseId);
  if (it == pending_.end() || !ctx_) return;
  Pending p = it->second;
  pending_.erase(it);
  // A rejection reaches the script as a plain Error carrying the message.
  JSValueRef argument = resolved ? toJS(ctx_, value) : makeError(ctx_, message, false);
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(ctx_, resolved ? p.resolve : p.reject, nullptr, 1, &argument, &exception);
  JSValueUnprotect(ctx_, p.resolve);
  JSValueUnprotect(ctx_, p.reject);
  if (exception) report("Script error", exception);
}

// Calls each listener for eventName of every module the registry lists for it, in the order the
// listeners were added.
void JavaScriptRuntime::deliverEvent(const std::string& eventName, const Object& payload) {
  auto registry = moduleRegistry();
  if (!registry || !ctx_) return;
  for (const std::string& module : registry->modulesListing(eventName)) {
    // Ids are copied first because a listener may add or remove listeners while the event is
    // delivered; a listener added during delivery is not called this time.
    std::vector<uint64_t> ids;
    for (const auto& l : listeners_[module][eventName]) ids.push_back(l.id);
    for (uint64_t id : ids) {
      // A listener removed by an earlier one in this delivery gets nothing.
      JSObjectRef function = nullptr;
      for (const auto& l : listeners_[module][eventName]) {
        if (l.id == id) function = l.function;
      }
      if (!function) continue;
      JSValueRef argument = toJS(ctx_, Value(payload));
      JSValueRef exception = nullptr;
      JSValueProtect(ctx_, function);  // the listener may remove itself
      JSObjectCallAsFunction(ctx_, function, nullptr, 1, &argument, &exception);
      JSValueUnprotect(ctx_, function);
      if (exception) report("Script error in a listener of \"" + eventName + "\"", exception);
    }
  }
}

// Returns the new timer's id, or 0 when the first argument is not a function. clearTimer ignores
// 0, since it takes no id below 1.
JSValueRef JavaScriptRuntime::addTimer(size_t argc, const JSValueRef argv[], bool repeats) {
  // Only functions: a string is never evaluated.
  if (argc < 1 || !JSValueIsObject(ctx_, argv[0]) ||
      !JSObjectIsFunction(ctx_, JSValueToObject(ctx_, argv[0], nullptr))) {
    return JSValueMakeNumber(ctx_, 0);
  }
  // The delay is in milliseconds: NaN, infinity or a negative number becomes 0 before the clamp.
  // For example, a delay of "50" gives 50, and setInterval(f, 0) ends with 1 ms, or 0.001 seconds.
  double ms = argc > 1 ? JSValueToNumber(ctx_, argv[1], nullptr) : 0;
  if (!std::isfinite(ms) || ms < 0) ms = 0;
  // The longest delay a timer keeps (about 24.8 days, as browsers): a larger
  // one, often meant as "never", must not overflow the deadline into the past.
  ms = std::min(ms, kLongestTimerDelayMs);
  if (repeats && ms < 1) ms = 1;  // an interval never spins the thread
  Timer timer;
  timer.function = JSValueToObject(ctx_, argv[0], nullptr);
  JSValueProtect(ctx_, timer.function);
  // Arguments from the third on are kept protected and passed on every call.
  for (size_t i = 2; i < argc; ++i) {
    JSValueProtect(ctx_, argv[i]);
    timer.arguments.push_back(argv[i]);
  }
  timer.interval = ms / 1000.0;
  timer.repeats = repeats;
  uint64_t id = nextTimerId_++;
  // The delay is given in seconds. The block carries only the id, so a timer cleared before it
  // fires finds nothing.
  timer.scheduled = thread_->schedule(timer.interval, [this, id] { fireTimer(id); });
  timers_.emplace(id, std::move(timer));
  return JSValueMakeNumber(ctx_, static_cast<double>(id));
}

// Only a number in [1, nextTimerId_) is looked up, and the range check also keeps the cast to
// uint64_t in range. A fraction is cut: clearTimeout(2.7) clears timer 2.
void JavaScriptRuntime::clearTimer(size_t argc, const JSValueRef argv[]) {
  if (argc < 1 || !JSValueIsNumber(ctx_, argv[0])) return;
  double raw = JSValueToNumber(ctx_, argv[0], nullptr);
  if (!std::isfinite(raw) || raw < 1 || raw >= static_cast<double>(nextTimerId_)) return;
  auto it = timers_.find(static_cast<uint64_t>(raw));
  if (it == timers_.end()) return;
  // The scheduled block is cancelled first, then the values the timer kept are let go.
  thread_->cancel(it->second.scheduled);
  JSValueUnprotect(ctx_, it->second.function);
  for (auto a : it->second.arguments) JSValueUnprotect(ctx_, a);
  timers_.erase(it);
}

// A copy of the timer is called because the callback may clear or add timers and so change the
// map. A one-shot timer leaves the map before its call, so clearing itself from inside does
// nothing, and its values are unprotected after the call.
void JavaScriptRuntime::fireTimer(uint64_t timerId) {
  auto it = timers_.find(timerId);
  if (it == timers_.end() || !ctx_) return;
  Timer timer = it->second;
  if (!timer.repeats) timers_.erase(it);
  JSValueRef exception = nullptr;
  // Held across the call because a repeating timer cleared by its own callback has its function
  // unprotected by clearTimer meanwhile.
  JSValueProtect(ctx_, timer.function);
  JSObjectCallAsFunction(ctx_, timer.function, nullptr, timer.arguments.size(), timer.arguments.data(), &exception);
  JSValueUnprotect(ctx_, timer.function);
  if (exception) report("Script error in a timer", exception);
  if (!timer.repeats) {
    JSValueUnprotect(ctx_, timer.function);
    for (auto a : timer.arguments) JSValueUnprotect(ctx_, a);
    return;
  }
  auto again = timers_.find(timerId);  // cleared by its own callback?
  if (again != timers_.end()) {
    // Rescheduled only after the call, so an interval's period counts from the end of each run.
    // The new handle replaces the spent one that clearTimer cancels.
    again->second.scheduled = thread_->schedule(timer.interval, [this, timerId] { fireTimer(timerId); });
  }
}

}  // namespace host
