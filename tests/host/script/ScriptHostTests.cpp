/*
 * Drives the script host end to end. Each test writes a bundle, starts a runtime through the
 * fixture, and checks the values the script sends through Probe.report together with the journal
 * written by module hooks and bodies. Covered are value conversion in both directions, sync calls
 * and promises on the host and main queues, and event delivery to every module listing an event.
 * Also covered are argument refusal, replacement of a module by name, lifecycle hooks and teardown
 * order, timers, console output, broken bundles, bundle URL parsing, and stopping scripts that
 * never return.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/modules/AppDelegateBase.h"
#include "host/script/JavaScriptRuntime.h"
#include "tests/host/script/ScriptHostFixture.h"

using namespace host;
using namespace host_script_tests;

namespace {

// Every bundle registers the root component; `body` runs at load time.
std::string bundle(const std::string& body) {
  // Without a registered 'main' component the runtime reports the bundle as broken, as the "no
  // root component" case shows.
  return "AppRegistry.registerComponent('main', () => () => {});\n" + body;
}

// A non-string becomes a marker, so a comparison fails with a readable value instead of
// dereferencing an empty optional.
std::string text(const Value& v) { return v.asString() ? *v.asString() : std::string("<not a string>"); }

}  // namespace

// The sync report comes first because the async block waits for onMain on the main queue; the
// event is emitted only after that, so its report is third. ping is also called through call and
// bind, and checked with instanceof, to show that native functions behave like script functions.
TEST_F(ScriptHostTest, BundleCallsSyncAwaitsMainQueueAsyncAndReceivesAnEvent) {
  run(bundle(R"(
    const probe = NativeModules.Probe;
    const emitter = requireNativeModule('Emitter');
    emitter.addListener('onSoundState', (e) => probe.report('event ' + e.status + ' ' + e.left));
    probe.report('sync ' + NativeModules.Silent.ping() + NativeModules.Silent.ping.call(null) +
                 NativeModules.Silent.ping.bind(null)() + (NativeModules.Silent.ping instanceof Function));
    (async () => {
      const answer = await probe.onMain();
      probe.report('async ' + answer.where);
      emitter.emit('onSoundState', { status: 'playing', left: 3000 });
    })();
  )"));
  // Indexing all[0] to all[2] is only valid because this assertion ends the test when fewer than
  // three reports arrive.
  ASSERT_TRUE(waitForReports(3));
  auto all = reports().all();
  EXPECT_EQ(text(all[0]), "sync pongpongpongtrue");
  EXPECT_EQ(text(all[1]), "async main");
  EXPECT_EQ(text(all[2]), "event playing 3000");
}

TEST_F(ScriptHostTest, SyncFunctionsReturnEveryScriptValueType) {
  run(bundle(R"(
    const p = NativeModules.Probe;
    const s = p.string();
    p.report([
      p.bool() === true,
      p.double() === 2.5,
      p.int64() === 1234567890123,
      s.length === 11 && s.charCodeAt(9) === 0 && s[1] === '\u00e9' && s[6] === '\u2713',
      JSON.stringify(p.strings()) === '["a","b",""]',
      JSON.stringify(p.object()) === JSON.stringify({left: 1500, list: [1, 'x'], nested: {ok: true}, status: 'idle'}),
      JSON.stringify(p.maps()) === '[{"k":"v"},{}]',
      p.nothing() === null,
      p.undefined() === undefined,
    ]);
  )"));
  // The script packs all checks into one array, so a single report carries every result.
  ASSERT_TRUE(waitForReports(1));
  const Value first = reports().all()[0];
  const Array* checks = first.asArray();
  ASSERT_TRUE(checks);
  // Every element must be true; the streamed index names the failing check in the order the script
  // wrote them.
  for (size_t i = 0; i < checks->size(); ++i) EXPECT_EQ((*checks)[i], Value(true)) << "check " << i;
}

// Plain numbers arrive as doubles and a BigInt arrives as int64, while undefined and a function
// both arrive as undefined.
TEST_F(ScriptHostTest, ScriptValuesReachTheModuleWithTheirTypes) {
  run(bundle(R"(
    NativeModules.Probe.report({ n: 1.5, big: 2n ** 40n, s: 'x', a: ['a'], o: { k: 'v' }, u: undefined, z: null,
                                 f: function() {} });
  )"));
  ASSERT_TRUE(waitForReports(1));
  Value v = reports().all()[0];
  EXPECT_EQ(*v.find("n"), Value(1.5));
  EXPECT_TRUE(v.find("big")->isInt64());
  // 1 << 40 is the value of 2n ** 40n, and it fits in int64 without loss.
  EXPECT_EQ(*v.find("big")->asInt64(), int64_t{1} << 40);
  EXPECT_EQ(*v.find("a"), Value(std::vector<std::string>{"a"}));
  EXPECT_EQ(*v.find("o"), Value(StringMap{{"k", "v"}}));
  EXPECT_TRUE(v.find("u")->isUndefined());
  EXPECT_TRUE(v.find("z")->isNull());
  EXPECT_TRUE(v.find("f")->isUndefined());
}

// The awaits run one after another, so the four reports keep this order; resolve() with no value
// reaches the script as undefined.
TEST_F(ScriptHostTest, PromisesResolveFromTheHostQueueAndTheMainQueue) {
  run(bundle(R"(
    const p = NativeModules.Probe;
    (async () => {
      p.report(await p.later('hi'));
      p.report((await p.onMain()).where);
      p.report(await p.skip('x', 42));
      p.report(await p.nothingLater() === undefined);
    })();
  )"));
  ASSERT_TRUE(waitForReports(4));
  auto all = reports().all();
  EXPECT_EQ(all[0], Value("hi!"));
  EXPECT_EQ(all[1], Value("main"));
  // The int64 passed to skip is resolved back to the script as a number, so it returns as the
  // double 42.0.
  EXPECT_EQ(all[2], Value(42.0));
  EXPECT_EQ(all[3], Value(true));
  // Exactly one entry each confirms which thread ran the default-queue body and which ran the
  // main-queue body.
  EXPECT_EQ(journal().count("later on other"), 1u);
  EXPECT_EQ(journal().count("onMain on main"), 1u);
}

// Silent lists no events, so addListener is undefined there. "onNobody" is listed by no module and
// never delivered. After the listener is removed, the second emit reaches only Mirror, and the
// nested zero-delay timeout reports "done" after that delivery.
TEST_F(ScriptHostTest, EventsReachEveryListingModuleAndListenersCanBeRemoved) {
  run(bundle(R"(
    const p = NativeModules.Probe;
    const emitter = NativeModules.Emitter, mirror = NativeModules.Mirror;
    p.report(typeof NativeModules.Silent.addListener);  // lists no events
    const a = emitter.addListener('onSoundState', (e) => p.report('emitter ' + e.status));
    mirror.addListener('onSoundState', (e) => p.report('mirror ' + e.status));
    mirror.addListener('onOther', (e) => p.report('other reached'));
    emitter.addListener('onNobody', (e) => p.report('nobody reached'));
    emitter.emit('onSoundState', { status: 'one' });
    emitter.emit('onNobody', {});
    emitter.emit('onOther', {});
    setTimeout(() => {
      a.remove();
      a.remove();  // twice is harmless
      emitter.emit('onSoundState', { status: 'two' });
      setTimeout(() => p.report('done'), 0);
    }, 0);
  )"));
  // The test waits for "done" rather than a count, because the number of reports is part of what
  // is being checked.
  ASSERT_TRUE(waitFor([] {
    auto all = reports().all();
    return !all.empty() && all.back() == Value("done");
  }));
  std::vector<std::string> got;
  for (const auto& v : reports().all()) got.push_back(text(v));
  // "onOther" is listed by Mirror, so it reaches Mirror's listener even when
  // Emitter sends it; "onNobody" is listed by nobody.
  EXPECT_EQ(
      got, (std::vector<std::string>{"undefined", "emitter one", "mirror one", "other reached", "mirror two", "done"}));
}

// emitLater sends from the async queue, and Mirror's listener receives it because Mirror lists
// onSoundState.
TEST_F(ScriptHostTest, EventsSentFromAnotherThreadArriveOnTheScriptThread) {
  run(bundle(R"(
    const p = NativeModules.Probe;
    NativeModules.Mirror.addListener('onSoundState', (e) => p.report(e.from));
    NativeModules.Emitter.emitLater('onSoundState');
  )"));
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(reports().all()[0], Value("queue"));
}

// Thirteen sync calls must throw TypeError without running a body: wrong types, a non-integer,
// wrong argument counts, huge arrays and typed buffers. The seven calls after them are accepted.
// The three async calls must fail too, and the try around await catches a synchronous throw as
// well as a rejection.
TEST_F(ScriptHostTest, ArgumentsThatDoNotConvertAreRefusedBeforeTheModuleRuns) {
  run(bundle(R"(
    const p = NativeModules.Probe;
    const refused = (f) => { try { f(); return 'ran'; } catch (e) { return e instanceof TypeError ? 'TypeError' : 'other'; } };
    p.report([
      refused(() => p.echoInt(1.5)),
      refused(() => p.echoInt('1')),
      refused(() => p.echoBool(1)),
      refused(() => p.echoMap({ k: 1 })),
      refused(() => p.echoMaps([{ k: 'v' }, 'x'])),
      refused(() => p.echoStrings(['a', 2])),
      refused(() => p.echoInt()),
      refused(() => p.echoInt(1, 2)),
      refused(() => p.echoOptional(3)),
      refused(() => p.echoStrings(new Array(2 ** 32 - 1))),
      refused(() => p.echoInt(1, new Array(2 ** 32 - 1))),
      refused(() => p.echoStrings(new Uint8Array(1e7))),
      refused(() => p.echoMap(new ArrayBuffer(8))),
    ]);
    p.report(p.bodies());
    p.report([p.echoOptional(null), p.echoOptional(), p.echoOptional('s'), p.echoInt(2 ** 53), p.echoInt(10n),
              p.echoStrings(Array(5000).fill('a')).length, p.echoOptional(new String('boxed'))]);
    (async () => {
      const outcomes = [];
      for (const call of [() => p.skip('x', 0.5), () => p.skip(1, 1), () => p.skip('x')]) {
        try { await call(); outcomes.push('resolved'); } catch (e) { outcomes.push(e instanceof TypeError ? 'TypeError' : 'other'); }
      }
      p.report(outcomes);
      p.report(p.bodies());
    })();
  )"));
  ASSERT_TRUE(waitForReports(5));
  auto all = reports().all();
  EXPECT_EQ(all[0], Value(std::vector<std::string>(13, "TypeError")));
  // Zero bodies ran, so every refusal happened before the module code.
  EXPECT_EQ(all[1], Value(0.0));
  // 2 ** 53 converts exactly to int64, and it comes back as the double 9007199254740992.0; the
  // boxed String is accepted as a string.
  EXPECT_EQ(all[2], Value(Array{Value("none"), Value("none"), Value("s"), Value(9007199254740992.0), Value(10.0),
                                Value(5000.0), Value("boxed")}));
  EXPECT_EQ(all[3], Value(std::vector<std::string>(3, "TypeError")));
  // Seven accepted calls: four echoOptional, two echoInt and one echoStrings; the three refused
  // skip calls add nothing.
  EXPECT_EQ(all[4], Value(7.0));  // only the seven accepted calls ran
}

namespace {
// tag is virtual, so the function registered here reaches a subclass override.
class EchoFirst : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  ModuleDefinition definition() override {
    return ModuleDefinition().name("Echo").function("tag", [this] { return tag(); });
  }
  virtual std::string tag() const { return "first"; }
};
class EchoSecond final : public EchoFirst {
 public:
  using EchoFirst::EchoFirst;
  std::string tag() const override { return "second"; }
};
}  // namespace

// EchoSecond, added later under the same name, takes over "Echo", while the explicit name passes
// EchoFirst again as "Renamed". The expected key list shows Echo once, in the place of its first
// appearance.
TEST_F(ScriptHostTest, ALaterModuleReplacesAnEarlierOneWithTheSameName) {
  provider_->classes.push_back(moduleClass<EchoFirst>());
  provider_->classes.push_back(moduleClass<EchoSecond>());
  provider_->classes.push_back(moduleClass<EchoFirst>("Renamed"));
  run(bundle(R"(
    NativeModules.Probe.report([NativeModules.Echo.tag(), NativeModules.Renamed.tag(),
                                Object.keys(NativeModules).join(',')]);
  )"));
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(reports().all()[0],
            Value(std::vector<std::string>{"second", "first", "Probe,Emitter,Mirror,Silent,Echo,Renamed"}));
}

// No "active" entry is expected because nothing became active. The second stop must not rerun the
// destroy hook. evaluate on a stopped runtime must answer with ok false before it returns, since
// answered is checked without pumping.
TEST_F(ScriptHostTest, CreateHooksRunBeforeTheFirstCallAndDestroyHooksAtTeardown) {
  run(bundle("NativeModules.Probe.report(1);"));
  ASSERT_TRUE(waitForReports(1));
  factory_->stop(runtime_);
  EXPECT_FALSE(runtime_->isRunning());
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"create Probe", "call report", "destroy Probe"}));
  runtime_->stop();  // idempotent
  EXPECT_EQ(journal().count("destroy Probe"), 1u);
  bool answered = false;
  runtime_->evaluate("1", [&](bool ok, Value) { answered = !ok; });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(factory_->runtimes().empty());
}

// stop runs on another thread because it waits for slow(), which stays blocked until this thread
// opens the gate; calling it here would never return.
TEST_F(ScriptHostTest, TeardownLetsQueuedAsyncWorkFinishBeforeDestroyHooks) {
  run(bundle("NativeModules.Probe.slow().then(() => NativeModules.Probe.report('late'));"));
  ASSERT_TRUE(waitFor([] { return journal().count("slow started") == 1; }));
  std::thread stopper([this] { runtime_->stop(); });
  slowGate().open();
  stopper.join();
  auto entries = journal().entries();
  auto done = std::find(entries.begin(), entries.end(), "slow done");
  auto destroyed = std::find(entries.begin(), entries.end(), "destroy Probe");
  ASSERT_NE(done, entries.end());
  ASSERT_NE(destroyed, entries.end());
  EXPECT_LT(done, destroyed);
}

// The subscriber provider is empty, yet didBecomeActive still reaches the live runtime's hook; the
// direct call then runs it a second time.
TEST_F(ScriptHostTest, BecomingActiveRunsTheHooksOfLiveRuntimesThroughTheHostSubscriber) {
  run(bundle("NativeModules.Probe.report(1);"));
  ASSERT_TRUE(waitForReports(1));
  AppDelegateBase::registerSubscribers(std::make_shared<TestProvider>());
  AppDelegateBase delegate;
  delegate.didBecomeActive(nullptr);
  ASSERT_TRUE(waitFor([] { return journal().count("active Probe") == 1; }));
  runtime_->applicationDidBecomeActive();
  ASSERT_TRUE(waitFor([] { return journal().count("active Probe") == 2; }));
}

// The extra setTimeout arguments are passed to the callback, giving "t20 xy". The cancelled timer
// and every "never" timer must not fire. The interval entries are filtered out, leaving t0, the 20
// ms timeout and n.
TEST_F(ScriptHostTest, TimersRunInOrderAndCanBeCleared) {
  run(bundle(R"(
    const p = NativeModules.Probe;
    const order = [];
    setTimeout((a, b) => order.push('t20 ' + a + b), 20, 'x', 'y');
    setTimeout(() => order.push('t0'), 0);
    const cancelled = setTimeout(() => order.push('cancelled'), 5);
    clearTimeout(cancelled);
    clearTimeout(1e300);
    // Delays meant as "never" wait, rather than wrap into the past and spin.
    const never = [setInterval(() => order.push('never'), 1e13),
                   setTimeout(() => order.push('never'), Number.MAX_SAFE_INTEGER),
                   setTimeout(() => order.push('never'), 9223372036853)];
    let n = 0;
    // Deadlines are absolute, so the report (at least 30 ms after the
    // interval's third firing) always comes after the 20 ms timeout.
    const interval = setInterval(() => {
      order.push('i' + (++n));
      if (n === 3) {
        clearInterval(interval);
        setTimeout(() => {
          never.forEach(clearTimeout);
          p.report(order.filter(x => !x.startsWith('i')).concat([String(n)]));
        }, 30);
      }
    }, 1);
    p.report(setTimeout('p.report("evaluated")', 0));
  )"));
  // Two reports are expected: the string-timer id at once, then the order after three interval
  // ticks plus 30 ms; "evaluated" is never reported.
  ASSERT_TRUE(waitForReports(2));
  EXPECT_EQ(reports().all()[0], Value(0.0));  // a string is never evaluated
  EXPECT_EQ(reports().all()[1], Value(std::vector<std::string>{"t0", "t20 xy", "3"}));
}

TEST_F(ScriptHostTest, RequireNativeModuleThrowsForAnUnknownModule) {
  run(bundle(R"(
    try { requireNativeModule('Nope'); } catch (e) { NativeModules.Probe.report(e instanceof Error ? e.message : 'x'); }
  )"));
  ASSERT_TRUE(waitForReports(1));
  // Only checks that the message names the missing module, not its exact wording.
  EXPECT_NE(text(reports().all()[0]).find("Nope"), std::string::npos);
}

// console.log joins its arguments with spaces and prints objects as JSON, while warn adds a "warn:
// " prefix.
TEST_F(ScriptHostTest, ConsoleWritesToStandardError) {
  testing::internal::CaptureStderr();
  run(bundle(R"(
    console.log('hello', 1, { a: [true] });
    console.warn('careful');
    NativeModules.Probe.report(1);
  )"));
  ASSERT_TRUE(waitForReports(1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("hello 1 {\"a\":[true]}"), std::string::npos) << err;
  EXPECT_NE(err.find("warn: careful"), std::string::npos) << err;
}

// One broken-bundle case; expected is a substring searched for in the captured standard error.
struct BrokenBundle {
  const char* what;
  std::optional<std::string> source;  // none: no file at all
  const char* expected;               // on standard error
};

// The cases share one fixture, and each runtime is stopped before the next case starts its own.
TEST_F(ScriptHostTest, BrokenBundlesAreReportedAndNeverTakeTheProcessDown) {
  const std::vector<BrokenBundle> cases = {
      {"throws", bundle("throw new Error('kaboom');"), "kaboom"},
      {"does not parse", std::string("function ( {"), "SyntaxError"},
      {"missing", std::nullopt, "cannot read the script bundle"},
      {"no root component", std::string("var x = 1;"), "registers no component \"main\""},
      {"root component throws",
       std::string("AppRegistry.registerComponent('main', () => { throw new Error('in provider'); });"), "in provider"},
      {"a then-callback throws", bundle("Promise.resolve().then(() => { throw new Error('in then'); });"),
       "Script error in a promise: Error: in then"},
      {"an async function throws", bundle("(async () => { throw new Error('in async'); })();"),
       "Script error in a promise: Error: in async"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    if (c.source) {
      run(*c.source);
    } else {
      // The URL points at a file that was never written, which reaches the "cannot read" path.
      delegate_->url = "file://" + (dir_ / "absent.jsbundle").string();
      runtime_ = factory_->startReactNative("main", nullptr, std::nullopt);
    }
    // The runtime stays usable: it still answers a script.
    auto [ok, result] = evaluate("NativeModules.Silent.ping()");
    EXPECT_TRUE(ok);
    EXPECT_EQ(result, Value("pong"));
    // Each case's runtime is stopped here, before its captured output is read.
    factory_->stop(runtime_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
  }
}

// delegate() being null right after construction shows that the factory does not keep the delegate
// alive, yet the runtime still starts and exposes the modules.
TEST_F(ScriptHostTest, WithoutADelegateTheRuntimeReportsThatItHasNoBundle) {
  testing::internal::CaptureStderr();
  factory_ = std::make_unique<ScriptHostFactory>(std::make_shared<TestDelegate>());  // dropped at once
  factory_->setModuleProvider(provider_);
  factory_->setMainQueue(main_);
  EXPECT_EQ(factory_->delegate(), nullptr);
  runtime_ = factory_->startReactNative("main", nullptr, std::nullopt);
  auto [ok, result] = evaluate("typeof NativeModules.Probe.report");
  EXPECT_TRUE(ok);
  EXPECT_EQ(result, Value("function"));
  factory_->stop(runtime_);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no script bundle"), std::string::npos);
}

// file URLs with an empty or localhost host are percent-decoded to a path. Other hosts, other
// schemes, relative paths, an encoded NUL and a malformed escape all give nullopt.
TEST(BundlePath, AcceptsFileURLsAndAbsolutePathsOnly) {
  EXPECT_EQ(JavaScriptRuntime::bundlePath("/a/main.jsbundle"), "/a/main.jsbundle");
  EXPECT_EQ(JavaScriptRuntime::bundlePath("file:///a%20b/main.jsbundle"), "/a b/main.jsbundle");
  EXPECT_EQ(JavaScriptRuntime::bundlePath("file://localhost/a/m.js"), "/a/m.js");
  EXPECT_EQ(JavaScriptRuntime::bundlePath("file://elsewhere/a/m.js"), std::nullopt);
  EXPECT_EQ(JavaScriptRuntime::bundlePath("https://host/main.jsbundle"), std::nullopt);
  EXPECT_EQ(JavaScriptRuntime::bundlePath("relative/main.jsbundle"), std::nullopt);
  EXPECT_EQ(JavaScriptRuntime::bundlePath("file:///a%00b"), std::nullopt);
  EXPECT_EQ(JavaScriptRuntime::bundlePath("file:///a%zz"), std::nullopt);
}

// sourceURL uses the bridge's own URL when it has one, and otherwise falls back to bundleURL(),
// which may be empty.
TEST(FactoryDelegate, SourceURLPrefersTheBridgesOwnURL) {
  TestDelegate delegate;
  delegate.url = "file:///packaged.jsbundle";
  EXPECT_EQ(delegate.sourceURL(Bridge(std::string("file:///bridge.jsbundle"))), "file:///bridge.jsbundle");
  EXPECT_EQ(delegate.sourceURL(Bridge()), "file:///packaged.jsbundle");
  delegate.url.reset();
  EXPECT_EQ(delegate.sourceURL(Bridge()), std::nullopt);
}

// A script that never returns, at the top level or in a timer, is ended when
// its runtime stops: the stop comes back and the destroy hooks still run.
TEST_F(ScriptHostTest, AScriptThatNeverReturnsIsEndedWhenTheRuntimeStops) {
  // One loop runs at the top level and one inside a timer; the recorders are cleared each round
  // because the fixture is shared.
  for (const char* loop : {"Probe.report(1); for (;;) {}", "setTimeout(() => { Probe.report(1); for (;;) {} }, 0);"}) {
    SCOPED_TRACE(loop);
    journal().clear();
    reports().clear();
    run(bundle(std::string("const Probe = NativeModules.Probe;") + loop));
    ASSERT_TRUE(waitForReports(1));
    // The pause makes sure the loop is running when stop is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the loop
    runtime_->stop();
    EXPECT_FALSE(runtime_->isRunning());
    EXPECT_EQ(journal().count("destroy Probe"), 1u);
    // The thread was ended rather than let go, so no script thread is left abandoned.
    EXPECT_FALSE(ScriptThread::anyLetGo());
    // Removes the runtime from the factory and drops it before the next round starts a new one.
    factory_->stop(runtime_);
    runtime_.reset();
  }
}

// An endless chain of microtasks hands control back to the engine between
// its steps, where the watchdog never sees a step run long: stop() still
// comes back after a bounded wait and lets the thread go.
TEST_F(ScriptHostTest, AnEndlessChainOfMicrotasksIsLetGoAfterABoundedWait) {
  // Each step queues the next microtask, so the script thread never becomes idle.
  run(bundle("NativeModules.Probe.report(1); (function again() { return Promise.resolve().then(again); })();"));
  ASSERT_TRUE(waitForReports(1));
  const auto asked = std::chrono::steady_clock::now();
  runtime_->stop();
  // stop must come back within the 5 s bound even though the chain never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  // Unlike the endless loop case, this thread is let go rather than ended.
  EXPECT_TRUE(ScriptThread::anyLetGo());
}
