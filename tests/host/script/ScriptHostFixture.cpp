/*
 * Provides the shared fixture for the script host tests. Three process-wide recorders, each
 * guarded by a mutex, can be written from any thread: a journal of what happened, the values the
 * script reported, and a gate that holds one async function. Four test modules feed them from
 * their sync, async and event bodies. SetUp clears the recorders, installs a fresh main queue and
 * builds a factory wired to the delegate, provider and that queue. run starts a runtime on a
 * written bundle, and the wait helpers pump the main queue so main-queue work keeps moving while
 * the test waits.
 */
#include "tests/host/script/ScriptHostFixture.h"

#include <algorithm>
#include <future>

#include "host/modules/ModuleBase.h"

using namespace host;

namespace host_script_tests {

// Locked because module bodies append from the script thread, a host queue or the main queue.
void Journal::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}
// Returns a copy taken under the lock, so the caller can walk it while bodies keep appending.
std::vector<std::string> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}
// Counts exact matches only, so a repeated entry is counted once per occurrence.
size_t Journal::count(const std::string& entry) const {
  std::lock_guard lock(mutex_);
  return std::count(entries_.begin(), entries_.end(), entry);
}
void Journal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}
// A function-local static is built once and shared by every test in the process, which is why
// SetUp clears it.
Journal& journal() {
  static Journal j;
  return j;
}

// Values are kept in arrival order, which the tests index into directly.
void Reports::add(Value v) {
  std::lock_guard lock(mutex_);
  values_.push_back(std::move(v));
}
std::vector<Value> Reports::all() const {
  std::lock_guard lock(mutex_);
  return values_;
}
size_t Reports::size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}
void Reports::clear() {
  std::lock_guard lock(mutex_);
  values_.clear();
}
Reports& reports() {
  static Reports r;
  return r;
}

// The flag is set under the lock but the notify happens after it is released, and every waiter
// wakes.
void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}
// The predicate makes wait return at once when the gate is already open, and it ignores spurious
// wakeups.
void Gate::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return open_; });
}
// Wakes no one; it only makes the next wait block until open is called again.
void Gate::reset() {
  std::lock_guard lock(mutex_);
  open_ = false;
}
Gate& slowGate() {
  static Gate g;
  return g;
}

namespace {

// Asks the main queue installed by SetUp whether it is the current thread, so the answer is only
// "main" or "other".
std::string where() { return platform::MainQueue::main().isCurrentThread() ? "main" : "other"; }

class ProbeModule final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  ModuleDefinition definition() override {
    return ModuleDefinition()
        .name("Probe")
        .onCreate([] { journal().add("create Probe"); })
        .onDestroy([] { journal().add("destroy Probe"); })
        .onAppBecomesActive([] { journal().add("active Probe"); })
        .function("report",
                  [](Value v) {
                    // The journal entry comes before the stored value; the lifecycle test expects
                    // "call report" between the create and destroy hooks.
                    journal().add("call report");
                    reports().add(std::move(v));
                  })
        .function("bool", [] { return true; })
        .function("double", [] { return 2.5; })
        .function("int64", [] { return int64_t{1234567890123}; })
        .function("string", [] { return std::string("h\xC3\xA9llo \xE2\x9C\x93 a\0b", 14); })
        .function("strings",
                  [] {
                    // The trailing empty string checks that empty elements survive the conversion.
                    return std::vector<std::string>{"a", "b", ""};
                  })
        .function("object",
                  [] {
                    // The script's check expects these keys in alphabetical order (left, list,
                    // nested, status), not in the order written here.
                    return Object{{"status", Value("idle")},
                                  {"left", Value(1500.0)},
                                  {"nested", Value(Object{{"ok", Value(true)}})},
                                  {"list", Value(Array{Value(1.0), Value("x")})}};
                  })
        .function("maps",
                  [] {
                    // The second map is empty, so an empty object must come through as {}.
                    return std::vector<StringMap>{{{"k", "v"}}, {}};
                  })
        .function("nothing", [] { return Value::null(); })
        .function("undefined", [] {})
        .function("echoInt",
                  [this](int64_t n) {
                    // bodies counts only calls whose body actually ran; the refusal test expects 0
                    // after the refused calls and 7 at the end.
                    ++bodies;
                    return Value(n);
                  })
        .function("echoBool",
                  [this](bool b) {
                    ++bodies;
                    return b;
                  })
        .function("echoMap",
                  [this](StringMap m) {
                    ++bodies;
                    return Value(m);
                  })
        .function("echoMaps",
                  [this](std::vector<StringMap> m) {
                    ++bodies;
                    return Value(m);
                  })
        .function("echoStrings",
                  [this](std::vector<std::string> s) {
                    ++bodies;
                    return Value(s);
                  })
        .function("echoOptional",
                  [this](std::optional<std::string> s) {
                    ++bodies;
                    // A null argument and a missing argument both arrive as an empty optional and
                    // answer "none".
                    return s ? Value(*s) : Value("none");
                  })
        .function("bodies", [this] { return Value(bodies.load()); })
        .asyncFunction("later",
                       [](std::string s, Promise p) {
                         // No run queue is named here, and the tests expect this entry to read
                         // "later on other".
                         journal().add("later on " + where());
                         p.resolve(s + "!");
                       })
        .asyncFunction(
            "onMain",
            [](Promise p) {
              // With RunQueue::main the body runs on the main queue, so it only progresses while
              // the test pumps that queue.
              journal().add("onMain on " + where());
              p.resolve(Object{{"where", Value(where())}});
            },
            RunQueue::main)
        .asyncFunction("skip",
                       [this](std::string, int64_t n, Promise p) {
                         // The string parameter is unused; it exists so that a wrong first
                         // argument can be refused.
                         ++bodies;
                         p.resolve(Value(n));
                       })
        .asyncFunction("nothingLater", [](Promise p) { p.resolve(); })
        .asyncFunction("slow", [](Promise p) {
          // Journaled before blocking, so the test can wait for the call to be in flight.
          journal().add("slow started");
          slowGate().wait();  // work in flight until the test lets it finish
          // The teardown test requires this entry to appear before "destroy Probe".
          journal().add("slow done");
          p.resolve(true);
        });
  }
  // Atomic because sync bodies run on the script thread while async ones run on a queue.
  std::atomic<int> bodies{0};
};

class EmitterModule final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  ModuleDefinition definition() override {
    return ModuleDefinition()
        .name("Emitter")
        .events({"onSoundState"})
        .function("emit", [this](std::string name, Object payload) { sendEvent(name, payload); })
        .asyncFunction("emitLater", [this](std::string name, Promise p) {
          // Sent from the async queue rather than the script thread, with a fixed payload the
          // cross-thread test checks.
          sendEvent(name, {{"from", Value("queue")}});
          p.resolve(true);
        });
  }
};

// Lists events but defines no functions; it can still receive events that another module sends.
class MirrorModule final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  ModuleDefinition definition() override {
    return ModuleDefinition().name("Mirror").events({"onSoundState", "onOther"});
  }
};

// Lists no events, so the script sees no addListener on it.
class SilentModule final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  ModuleDefinition definition() override {
    return ModuleDefinition().name("Silent").function("ping", [] { return "pong"; });
  }
};

}  // namespace

// The order of this list is the order of the NativeModules keys that one test checks.
std::vector<ModuleClass> defaultModules() {
  return {moduleClass<ProbeModule>(), moduleClass<EmitterModule>(), moduleClass<MirrorModule>(),
          moduleClass<SilentModule>()};
}

// The statics are cleared first because they outlive each test, and the main queue is installed
// before the factory is given it.
void ScriptHostTest::SetUp() {
  journal().clear();
  reports().clear();
  slowGate().reset();
  main_ = std::make_shared<platform::MainQueue>();
  platform::MainQueue::setMain(main_);
  delegate_ = std::make_shared<TestDelegate>();
  provider_ = std::make_shared<TestProvider>();
  provider_->classes = defaultModules();
  factory_ = std::make_unique<ScriptHostFactory>(delegate_);
  factory_->setModuleProvider(provider_);
  factory_->setMainQueue(main_);
}

// The gate is opened before the factory and runtime are dropped, so a slow() call still waiting
// can finish instead of holding up teardown.
void ScriptHostTest::TearDown() {
  ModuleRegistry::applicationWillResignActiveEverywhere();
  slowGate().open();
  factory_.reset();
  runtime_.reset();
}

std::shared_ptr<ScriptRuntime> ScriptHostTest::run(const std::string& bundle) {
  auto path = dir_ / "main.jsbundle";
  testing_support::writeFile(path, bundle);
  delegate_->url = "file://" + path.string();
  runtime_ = factory_->startReactNative("main", nullptr, std::nullopt);
  return runtime_;
}

// The 10 is the timeout in seconds; the result is false when it runs out before done holds.
bool ScriptHostTest::waitFor(const std::function<bool()>& done) { return main_->pumpUntil(done, 10); }

bool ScriptHostTest::waitForReports(size_t n) {
  return waitFor([n] { return reports().size() >= n; });
}

// The main queue is pumped rather than blocked on, because the runtime may need main-queue work
// before it answers; the callback writes into a local promise by reference.
std::pair<bool, Value> ScriptHostTest::evaluate(const std::string& source) {
  std::promise<std::pair<bool, Value>> result;
  runtime_->evaluate(source, [&](bool ok, Value v) { result.set_value({ok, std::move(v)}); });
  auto future = result.get_future();
  main_->pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
  return future.get();
}

}  // namespace host_script_tests
