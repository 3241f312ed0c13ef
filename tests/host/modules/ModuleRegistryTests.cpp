/*
 * Drives ModuleRegistry with small test modules. Echo logs every definition request and lifecycle
 * hook to a shared Journal and offers sync and async functions. EchoAgain reuses Echo's
 * definition, including its name, under a different tag. Listener, Nameless and Throwing cover
 * event listing, a definition without a name and a definition that throws. The fixture installs a
 * fresh main queue and gives each registry a poster that only queues blocks, so work "for the
 * script thread" runs only when a test calls runPosted. The tests then check the journal's entries
 * in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "host/modules/ModuleRegistry.h"
#include "platform/dispatch/MainQueue.h"

using namespace host;

namespace {

// Records what happens to modules, in order, across instances.
struct Journal {
  // Async bodies log from queue threads while the test thread logs too, so every add locks this
  // mutex.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(e));
  }
};

// Points at the running fixture's journal_ between SetUp and TearDown. Module code reaches it
// through this pointer because the registry, not the test, constructs the modules.
Journal* journal = nullptr;

class Echo : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  ModuleDefinition definition() override {
    // Logged each time a definition is requested, using the dynamic tag, which lets the first test
    // tell Echo and EchoAgain instances apart.
    journal->add("definition " + tag());
    return ModuleDefinition()
        .name("Echo")
        .events({"onPing"})
        .onCreate([this] { journal->add("create " + tag()); })
        .onDestroy([this] { journal->add("destroy " + tag()); })
        .onAppBecomesActive([this] { journal->add("active " + tag()); })
        .function("twice", [](int64_t n) { return Value(n * 2); })
        .function("tag", [this] { return tag(); })
        .function("nothing", [] {})
        .function("join",
                  [](const std::vector<std::string>& parts, std::optional<std::string> sep) {
                    std::string out;
                    // The separator goes before every part except the first and defaults to ","
                    // when the optional argument is absent, e.g. {"a","b"} with "-" gives "a-b".
                    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep.value_or(",") : "") + parts[i];
                    return out;
                  })
        .asyncFunction("later",
                       [](std::string s, Promise p) {
                         // Records the thread the body ran on; with no queue given, the async test
                         // expects "queue", not main.
                         journal->add(std::string("later on ") +
                                      (platform::MainQueue::main().isCurrentThread() ? "main" : "queue"));
                         p.resolve(s + "!");
                       })
        .asyncFunction(
            "onMain",
            [](Promise p) {
              journal->add(std::string("onMain on ") +
                           (platform::MainQueue::main().isCurrentThread() ? "main" : "queue"));
              p.resolve(true);
            },
            RunQueue::main)
        .asyncFunction("throws", [](Promise) { throw std::runtime_error("boom"); });
  }
  // Virtual so that the hooks and functions registered in Echo's definition() report the
  // subclass's tag through the captured this.
  virtual std::string tag() const { return "first"; }
};

// Keeps the name "Echo" with tag "second", used to show that a later class with a taken name
// replaces the earlier one in its place.
class EchoAgain final : public Echo {
 public:
  using Echo::Echo;
  std::string tag() const override { return "second"; }
};

class Listener final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  // Lists two events and no functions; the event test uses it to check which modules
  // modulesListing returns per event.
  ModuleDefinition definition() override { return ModuleDefinition().name("Listener").events({"onPing", "onOther"}); }
};

class Nameless final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  ModuleDefinition definition() override {
    // Gives no name; the registry leaves such a module out unless a name is supplied through
    // moduleClass, as with "Named".
    return ModuleDefinition().function("f", [] { return 1; });
  }
};

class Throwing final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  // The first test shows that a throwing definition only drops this module; make still returns the
  // others.
  ModuleDefinition definition() override { throw std::runtime_error("no definition"); }
};

class ModuleRegistryTest : public ::testing::Test {
 protected:
  // The journal pointer is set before any registry is made, because making one asks each module
  // for its definition.
  void SetUp() override {
    journal = &journal_;
    main_ = std::make_shared<platform::MainQueue>();
    platform::MainQueue::setMain(main_);
  }
  void TearDown() override {
    // Resets the application-active state shared by all registries, so an activation in one test
    // does not make the next test's registries run becomes-active hooks.
    ModuleRegistry::applicationWillResignActiveEverywhere();
    journal = nullptr;
  }

  // Blocks posted "to the script thread" run on the test's thread when it
  // drains them.
  ModuleRegistry::ScriptThreadPoster poster() {
    // Queues blocks instead of running them, so tests can observe hooks that were posted but have
    // not run yet.
    return [this](std::function<void()> f) {
      std::lock_guard lock(postedMutex_);
      posted_.push_back(std::move(f));
    };
  }
  void runPosted() {
    std::vector<std::function<void()>> blocks;
    {
      std::lock_guard lock(postedMutex_);
      // The queue is swapped out under the lock and run outside it, so a block that posts again
      // does not deadlock; its new blocks wait for the next runPosted.
      blocks.swap(posted_);
    }
    for (auto& b : blocks) b();
  }

  Journal journal_;
  std::shared_ptr<platform::MainQueue> main_;
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace

TEST_F(ModuleRegistryTest, LaterModuleWithTheSameNameReplacesTheEarlierInItsPlace) {
  auto registry =
      ModuleRegistry::make(std::make_shared<AppContext>(),
                           {moduleClass<Echo>(), moduleClass<Listener>(), moduleClass<EchoAgain>(),
                            moduleClass<Nameless>(), moduleClass<Throwing>(), moduleClass<Nameless>("Named")},
                           main_, poster());
  // Six classes give three modules: EchoAgain takes Echo's first slot, the unnamed Nameless and
  // the throwing module are dropped, and "Named" comes third.
  ASSERT_EQ(registry->modules().size(), 3u);
  EXPECT_EQ(registry->modules()[0].name, "Echo");
  EXPECT_EQ(registry->modules()[1].name, "Listener");
  EXPECT_EQ(registry->modules()[2].name, "Named");
  auto tag = registry->callSync("Echo", "tag", {});
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ(tag.value, Value("second"));
  // Both instances were made and asked for their definitions, in list order.
  EXPECT_EQ(journal_.entries, (std::vector<std::string>{"definition first", "definition second"}));
}

TEST_F(ModuleRegistryTest, HooksRunInOrderAndCallsAreRefusedAfterDestroy) {
  auto registry = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<Echo>()}, main_, poster());
  registry->runCreateHooks();
  // The create entry is already logged, but the becomes-active hook is posted and appears only
  // after runPosted.
  registry->applicationDidBecomeActive();
  EXPECT_EQ(journal_.entries.back(), "create first");  // posted, not yet run
  runPosted();
  EXPECT_EQ(journal_.entries.back(), "active first");
  registry->runDestroyHooks();
  EXPECT_EQ(journal_.entries.back(), "destroy first");
  // A second destroy call does nothing; the count below stays at 1.
  registry->runDestroyHooks();  // once only
  EXPECT_EQ(std::count(journal_.entries.begin(), journal_.entries.end(), "destroy first"), 1);
  // After destroy, sync calls are refused.
  EXPECT_FALSE(registry->callSync("Echo", "twice", {Value(1.0)}).ok());
  // An activation after destroy reaches nothing: the journal still ends with the destroy entry.
  registry->applicationDidBecomeActive();
  runPosted();
  EXPECT_EQ(journal_.entries.back(), "destroy first");
}

TEST_F(ModuleRegistryTest, BecomesActiveReachesEveryLiveRegistry) {
  auto a = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<Echo>()}, main_, poster());
  auto b = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<EchoAgain>()}, main_, poster());
  // One call reaches both live registries, and each logs its hook exactly once.
  ModuleRegistry::applicationDidBecomeActiveEverywhere();
  runPosted();
  EXPECT_EQ(std::count(journal_.entries.begin(), journal_.entries.end(), "active first"), 1);
  EXPECT_EQ(std::count(journal_.entries.begin(), journal_.entries.end(), "active second"), 1);
}

// The first activation can come while a runtime is still being made: a
// registry made while the application is active runs the becomes-active
// hooks once, right after the create hooks, and one made before (or after a
// resignation) waits for the next activation.
TEST_F(ModuleRegistryTest, ARegistryMadeWhileTheApplicationIsActiveRunsTheBecomesActiveHooksOnceAfterCreate) {
  auto before = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<Echo>()}, main_, poster());
  ModuleRegistry::applicationDidBecomeActiveEverywhere();
  auto during = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<EchoAgain>()}, main_, poster());
  journal_.entries.clear();  // what making them logged
  before->runCreateHooks();
  during->runCreateHooks();
  runPosted();
  // The expected order puts the becomes-active entry of "during" right after its create entry and
  // ahead of the one for "before", although the activation came before "during" was made.
  EXPECT_EQ(journal_.entries,
            (std::vector<std::string>{"create first", "create second", "active second", "active first"}));

  ModuleRegistry::applicationWillResignActiveEverywhere();
  auto after = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<Echo>()}, main_, poster());
  journal_.entries.clear();
  after->runCreateHooks();
  runPosted();
  // After the resignation, a new registry runs only its create hooks.
  EXPECT_EQ(journal_.entries, std::vector<std::string>{"create first"});
}

TEST_F(ModuleRegistryTest, SyncCallsConvertArgumentsBeforeTheBodyRuns) {
  auto registry = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<Echo>()}, main_, poster());
  // 21.0 converts to int64 21, and the body returns int64 42, so the result matches an int64
  // Value.
  EXPECT_EQ(registry->callSync("Echo", "twice", {Value(21.0)}).value, Value(int64_t{42}));
  auto refused = registry->callSync("Echo", "twice", {Value(1.5)});
  EXPECT_FALSE(refused.ok());
  // isTypeError marks conversion refusals; the unknown-function failure below is refused with it
  // false.
  EXPECT_TRUE(refused.isTypeError);
  EXPECT_TRUE(registry->callSync("Echo", "nothing", {}).value.isUndefined());
  // With one argument, join's optional separator is absent, so the default "," is used.
  EXPECT_EQ(registry->callSync("Echo", "join", {Value(std::vector<std::string>{"a", "b"})}).value, Value("a,b"));
  EXPECT_EQ(registry->callSync("Echo", "join", {Value(std::vector<std::string>{"a", "b"}), Value("-")}).value,
            Value("a-b"));
  auto unknown = registry->callSync("Echo", "missing", {});
  EXPECT_FALSE(unknown.ok());
  EXPECT_FALSE(unknown.isTypeError);
  EXPECT_FALSE(registry->callSync("Echo", "later", {Value("x")}).ok());  // not a sync function
}

TEST_F(ModuleRegistryTest, AsyncBodiesRunOnTheirQueuesAndSettleOnce) {
  auto registry = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<Echo>()}, main_, poster());
  // The "later" body runs on another thread, so the test blocks on this future instead of draining
  // a queue.
  std::promise<Value> fromQueue;
  ASSERT_TRUE(
      registry
          ->callAsync(
              "Echo", "later", {Value("hi")}, [&](Value v) { fromQueue.set_value(v); }, [](std::string) { FAIL(); })
          .ok());
  EXPECT_EQ(fromQueue.get_future().get(), Value("hi!"));

  std::optional<Value> fromMain;
  ASSERT_TRUE(registry
                  ->callAsync(
                      "Echo", "onMain", {}, [&](Value v) { fromMain = v; }, [](std::string) {})
                  .ok());
  EXPECT_FALSE(fromMain);  // waits for the main queue
  // Draining runs the posted body on the test thread, which is the main queue's current thread
  // during the drain, so it logs "main".
  main_->drain();
  ASSERT_TRUE(fromMain);
  EXPECT_EQ(*fromMain, Value(true));

  std::promise<std::string> rejected;
  ASSERT_TRUE(registry
                  ->callAsync(
                      "Echo", "throws", {}, [](Value) { FAIL(); }, [&](std::string m) { rejected.set_value(m); })
                  .ok());
  EXPECT_NE(rejected.get_future().get().find("boom"), std::string::npos);

  bool settled = false;
  // 1.0 for a string parameter is refused at once with isTypeError; neither callback is called, so
  // settled stays false.
  auto refused = registry->callAsync(
      "Echo", "later", {Value(1.0)}, [&](Value) { settled = true; }, [](std::string) {});
  EXPECT_TRUE(refused.isTypeError);
  registry->runDestroyHooks();
  EXPECT_FALSE(settled);
  // The refused call never reached its body, so apart from the definition only the two bodies that
  // ran and the destroy hook are logged.
  EXPECT_EQ(journal_.entries,
            (std::vector<std::string>{"definition first", "later on queue", "onMain on main", "destroy first"}));
}

// A main-queue body accepted before the destroy hooks but not yet run when
// they run never reaches the module: its promise is rejected instead.
TEST_F(ModuleRegistryTest, AMainQueueBodyStillWaitingWhenTheModuleIsDestroyedDoesNotRun) {
  auto registry = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<Echo>()}, main_, poster());
  std::optional<std::string> rejected;
  ASSERT_TRUE(registry
                  ->callAsync(
                      "Echo", "onMain", {}, [](Value) { FAIL(); }, [&](std::string m) { rejected = m; })
                  .ok());
  // Destroy runs while the onMain body still waits on the main queue; the drain that follows
  // rejects the body with the exact message below instead of running it.
  registry->runDestroyHooks();
  main_->drain();
  ASSERT_TRUE(rejected);
  EXPECT_EQ(*rejected, "Module 'Echo' is no longer available");
  EXPECT_EQ(journal_.entries, (std::vector<std::string>{"definition first", "destroy first"}));
}

TEST_F(ModuleRegistryTest, EventsGoToModulesThatListThem) {
  auto registry = ModuleRegistry::make(std::make_shared<AppContext>(), {moduleClass<Echo>(), moduleClass<Listener>()},
                                       main_, poster());
  // Module names come back in registry order for each event; an event no module lists gives an
  // empty list.
  EXPECT_EQ(registry->modulesListing("onPing"), (std::vector<std::string>{"Echo", "Listener"}));
  EXPECT_EQ(registry->modulesListing("onOther"), (std::vector<std::string>{"Listener"}));
  EXPECT_TRUE(registry->modulesListing("onNothing").empty());

  std::vector<std::pair<std::string, Object>> sent;
  registry->appContext()->setEventSink([&](const std::string& n, const Object& p) { sent.emplace_back(n, p); });
  // sendEvent on the module forwards the name and payload to the sink set on its AppContext.
  registry->find("Echo")->instance->sendEvent("onPing", {{"n", Value(1.0)}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "onPing");
  // A module whose runtime context is gone sends nothing.
  auto orphan = std::make_shared<Listener>(std::weak_ptr<AppContext>());
  orphan->sendEvent("onPing");
  EXPECT_EQ(sent.size(), 1u);
}

TEST(Promise, ResolvesOnceAndASecondResolveIsCaughtInDebugBuilds) {
  std::atomic<int> settled{0};
  Promise p([&](Value) { ++settled; });
  // The lambda holds a copy of p; resolving the copy on another thread settles the original, as
  // isResolved shows.
  std::thread t([p] { p.resolve(Value(1.0)); });
  t.join();
  EXPECT_TRUE(p.isResolved());
  EXPECT_EQ(settled.load(), 1);
#ifndef NDEBUG
  // The death test is compiled only without NDEBUG and expects a second resolve to abort with
  // "resolved twice".
  EXPECT_DEATH(p.resolve(Value(2.0)), "resolved twice");
#endif
}
