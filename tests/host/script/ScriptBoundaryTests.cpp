// What crosses the script boundary when the bundle is careless or hostile:
// argument conversion (types, budget, exotic objects) and what the host
// prints (console, script errors), through a real JavaScriptCore runtime.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "host/modules/ModuleBase.h"
#include "tests/host/script/ScriptHostFixture.h"
#include "tests/support/TempDir.h"

using namespace host;
using namespace host_script_tests;

namespace {

// Counts the bodies that actually ran, sync and async alike; SetUp resets it so tests can assert
// that refusals never reached a body.
std::atomic<int> kindBodies{0};

// One synchronous ("s_" + kind) and one asynchronous ("a_" + kind) function
// per parameter kind; every body counts itself.
class KindsModule final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  // Registers "Kinds" with an s_ and an a_ function per parameter type through add, plus two
  // functions without parameters for the argument-count checks.
  ModuleDefinition definition() override {
    ModuleDefinition d;
    d.name("Kinds");
    add<bool>(d, "bool");
    add<double>(d, "number");
    add<int64_t>(d, "int");
    add<std::string>(d, "string");
    add<std::vector<std::string>>(d, "strings");
    add<Object>(d, "object");
    add<StringMap>(d, "map");
    add<std::vector<StringMap>>(d, "maps");
    add<Value>(d, "any");
    d.function("s_none", [] {
      ++kindBodies;
      return true;
    });
    d.asyncFunction("a_none", [](Promise p) {
      ++kindBodies;
      p.resolve(true);
    });
    return d;
  }

 private:
  // T alone decides the type the registry converts the argument to; the bodies ignore the value
  // and return or resolve true, so "ok" only means the conversion passed.
  template <typename T>
  static void add(ModuleDefinition& d, const std::string& kind) {
    d.function("s_" + kind, [](T) {
      ++kindBodies;
      return true;
    });
    d.asyncFunction("a_" + kind, [](T, Promise p) {
      ++kindBodies;
      p.resolve(true);
    });
  }
};

std::string bundle(const std::string& body) {
  // Each test script is prefixed with a registered "main" component and a Probe binding, which the
  // scripts use to report results back to the test.
  return "AppRegistry.registerComponent('main', () => () => {});\nconst Probe = NativeModules.Probe;\n" + body;
}

// Calls every (function, value) pair of a table both ways and reports, per
// row, the synchronous and the asynchronous outcome: 'ok', 'TypeError',
// 'threw <name>' (an exception other than the refusal leaked) or
// 'rejected <name>'; plus the longest call in milliseconds.
constexpr const char* kProbeTable = R"JS(
  const K = NativeModules.Kinds;
  async function outcomes(rows) {
    const results = [];
    let longest = 0;
    for (const [kind, make] of rows) {
      const value = make();
      let sync, async;
      let t0 = Date.now();
      try { K['s_' + kind](value); sync = 'ok'; }
      catch (e) { sync = e instanceof TypeError ? 'TypeError' : 'threw ' + (e && e.name); }
      longest = Math.max(longest, Date.now() - t0);
      t0 = Date.now();
      let promise;
      try { promise = K['a_' + kind](value); }
      catch (e) { async = 'threw ' + (e && e.name); }
      longest = Math.max(longest, Date.now() - t0);
      if (promise) {
        try { await promise; async = 'ok'; }
        catch (e) { async = e instanceof TypeError ? 'TypeError' : 'rejected ' + (e && e.name); }
      }
      results.push(kind + ' ' + sync + ' ' + async);
    }
    return [results, longest];
  }
)JS";

// accepted expects "ok ok", otherwise "TypeError TypeError", so the sync and async forms must
// agree on every row.
struct Row {
  const char* kind;
  const char* value;  // a script expression
  bool accepted;
};

class ScriptBoundaryTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    // Kinds is added to the fixture's provider before any bundle runs, so NativeModules.Kinds
    // exists in every test.
    provider_->classes.push_back(moduleClass<KindsModule>());
    kindBodies = 0;
  }

  // Runs rows through the table probe; checks each outcome and answers the
  // longest call in milliseconds.
  double expectOutcomes(const std::vector<Row>& rows) {
    std::string table = "[";
    // Each value is wrapped in an arrow function so it is built only just before its own calls;
    // e.g. {"int", "1.5"} becomes ['int', () => (1.5)].
    for (const auto& r : rows) table += "['" + std::string(r.kind) + "', () => (" + r.value + ")],\n";
    table += "]";
    // outcomes resolves with [results, longest], which is reported as one value and read back
    // below as result[0] and result[1].
    run(bundle(std::string(kProbeTable) + "outcomes(" + table + ").then(r => Probe.report(r));"));
    EXPECT_TRUE(waitForReports(1));
    auto all = reports().all();
    // If no report arrived, the failed wait above is already recorded, and 0 is returned instead
    // of indexing an empty list.
    if (all.empty()) return 0;
    const Array& result = *all[0].asArray();
    const Array& lines = *result[0].asArray();
    EXPECT_EQ(lines.size(), rows.size());
    for (size_t i = 0; i < rows.size() && i < lines.size(); ++i) {
      std::string expected = std::string(rows[i].kind) + (rows[i].accepted ? " ok ok" : " TypeError TypeError");
      EXPECT_EQ(*lines[i].asString(), expected) << "value: " << rows[i].value;
    }
    return *result[1].asDouble();
  }
};

}  // namespace

TEST_F(ScriptBoundaryTest, ValuesThatUnfoldIntoHugeOnesAreRefusedForEveryParameterKind) {
  // Small for the script, enormous once walked: a 24-level graph whose every
  // level holds the one below twice (2^24 paths), the same for arrays, and
  // one 256 KB string referenced 4,096 times (1 GB of text).
  const char* shared = "(() => { let o = { leaf: 1 }; for (let i = 0; i < 24; i++) o = { a: o, b: o }; return o; })()";
  const char* sharedArrays = "(() => { let a = ['x']; for (let i = 0; i < 24; i++) a = [a, a]; return a; })()";
  // 4,096 copies of 262,144 characters make 2^30 characters, 64 times the 2^24 UTF-16 units of the
  // 32 MB per-call budget.
  const char* repeated = "Array(4096).fill('x'.repeat(262144))";
  const char* repeatedInObject =
      "(() => { const s = 'x'.repeat(262144), o = {}; for (let i = 0; i < 4096; i++) o['k' + i] = s; return o; })()";
  const char* repeatedMaps = "Array(4096).fill({ k: 'x'.repeat(262144) })";
  // And one that contains itself twice over: without a finite form at all.
  const char* cyclic = "(() => { const o = {}; o.a = o; o.b = [o, o]; return o; })()";
  std::vector<Row> rows;
  // Every large value is refused for every kind, including kinds the value's type would fail
  // anyway; the timing check below requires each refusal to come without unfolding it.
  for (const char* kind : {"bool", "number", "int", "string", "strings", "object", "map", "maps", "any"}) {
    for (const char* value : {shared, sharedArrays, repeated, repeatedInObject, repeatedMaps, cyclic}) {
      rows.push_back({kind, value, false});
    }
  }
  rows.push_back({"none", shared, false});  // the count is checked before anything is read
  double longest = expectOutcomes(rows);
  // No body ran for any of the 55 rows, in either call form.
  EXPECT_EQ(kindBodies.load(), 0);
  EXPECT_LT(longest, 5000) << "a refusal must not walk the unfolded value";
}

TEST_F(ScriptBoundaryTest, EveryKindTakesItsOwnTypeAndRefusesTheOthers) {
  // Edge cases are checked per kind: number takes a BigInt, int takes 2 ** 53 but not 2n ** 70n,
  // string takes a boxed String but not objects with toString, symbols or functions, strings
  // refuses array-likes and a sparse array of length 2^32 − 1, and any refuses that array too.
  std::vector<Row> rows = {
      {"bool", "true", true},
      {"bool", "1", false},
      {"bool", "'true'", false},
      {"bool", "new Boolean(true)", false},
      {"number", "1.5", true},
      {"number", "10n", true},
      {"number", "'1'", false},
      {"number", "[1]", false},
      {"number", "{ valueOf() { return 1; } }", false},
      {"int", "2 ** 53", true},
      {"int", "1.5", false},
      {"int", "2n ** 70n", false},
      {"int", "Infinity", false},
      {"string", "'text'", true},
      {"string", "new String('boxed')", true},
      {"string", "['a']", false},
      {"string", "{ toString() { return 'x'; } }", false},
      {"string", "Symbol('s')", false},
      {"string", "() => 'x'", false},
      {"strings", "['a', 'b']", true},
      {"strings", "Array(5000).fill('a')", true},
      {"strings", "['a', 2]", false},
      {"strings", "'ab'", false},
      {"strings", "{ length: 1, 0: 'a' }", false},
      {"strings", "new Array(2 ** 32 - 1)", false},
      {"object", "{ a: [1, { b: null }] }", true},
      {"object", "[]", false},
      {"object", "new Uint8Array(4)", false},
      {"object", "'s'", false},
      {"map", "{ k: 'v' }", true},
      {"map", "{ k: 1 }", false},
      {"map", "[['k', 'v']]", false},
      {"maps", "[{ k: 'v' }, {}]", true},
      {"maps", "[{ k: 'v' }, 'x']", false},
      {"any", "undefined", true},
      {"any", "{ f() {}, s: Symbol(), n: [1, undefined] }", true},
      {"any", "new Array(2 ** 32 - 1)", false},
  };
  expectOutcomes(rows);
}

// Text is bounded the same however it is passed: as a string, a String
// object or inside an array (the budget is 32 MB of UTF-16 text per call).
TEST_F(ScriptBoundaryTest, TextOverTheCallsBudgetIsRefusedHoweverItIsPassed) {
  // 17 × 2^20 UTF-16 units are 34 MB, over the 32 MB budget. The last row's 15 × 2^20 units are 30
  // MB, under it, although each of those characters takes two bytes in UTF-8.
  const char* overBudget = "'x'.repeat(17 * 2 ** 20)";
  std::vector<Row> rows = {
      {"string", overBudget, false},
      {"string", "new String('x'.repeat(17 * 2 ** 20))", false},
      {"strings", "['x'.repeat(17 * 2 ** 20)]", false},
      {"any", overBudget, false},
      {"string", "'\u00e9'.repeat(15 * 2 ** 20)", true},
  };
  expectOutcomes(rows);
  // Only the last row is accepted, once sync and once async, which gives 2.
  EXPECT_EQ(kindBodies.load(), 2);
}

TEST_F(ScriptBoundaryTest, ThrowingProxiesAndGettersAreRefusalsNotLeakedExceptions) {
  const char* ownKeysThrows = "new Proxy({}, { ownKeys() { throw new RangeError('no keys'); } })";
  const char* getThrows = "new Proxy({ a: 1 }, { get() { throw new RangeError('no get'); } })";
  const char* getterThrows = "({ get a() { throw new SyntaxError('getter'); } })";
  const char* prototypeThrows = "new Proxy({}, { getPrototypeOf() { throw new RangeError('no prototype'); } })";
  const char* revoked = "(() => { const r = Proxy.revocable([], {}); r.revoke(); return r.proxy; })()";
  const char* elementThrows = "[ 'a', new Proxy({}, { ownKeys() { throw new RangeError('inner'); } }) ]";
  std::vector<Row> rows;
  // The object-reading kinds get every trap: own keys, get, a throwing getter, the prototype and a
  // revoked proxy.
  for (const char* kind : {"object", "map", "any"}) {
    for (const char* value : {ownKeysThrows, getThrows, getterThrows, prototypeThrows, revoked}) {
      rows.push_back({kind, value, false});
    }
  }
  for (const char* kind : {"string", "strings", "maps", "bool"}) {
    // The other kinds get only the prototype trap, the revoked proxy and an array whose second
    // element traps; a leaked script error would show as "threw", not TypeError.
    for (const char* value : {prototypeThrows, revoked, elementThrows}) rows.push_back({kind, value, false});
  }
  expectOutcomes(rows);
  EXPECT_EQ(kindBodies.load(), 0);
}

TEST_F(ScriptBoundaryTest, ARefusalNamesTheArgumentAndWhatWasWrong) {
  run(bundle(R"(
    const K = NativeModules.Kinds;
    const message = (f) => { try { f(); return 'ran'; } catch (e) { return e.message; } };
    Probe.report([
      message(() => K.s_string([1])),
      message(() => K.s_none(1)),
      message(() => K.s_any(Array(4096).fill('x'.repeat(262144)))),
      message(() => K.s_any(new Proxy({}, { ownKeys() { throw new RangeError('no keys'); } }))),
      message(() => K.s_strings('ab')),
      message(() => { const o = { a: 1 }; o.self = [o]; K.s_any(o); }),
    ]);
  )"));
  ASSERT_TRUE(waitForReports(1));
  auto all = reports().all();
  const Array& m = *all[0].asArray();
  // Messages are in call order and name the argument index and function; "ran" would mean that no
  // exception reached the script.
  EXPECT_EQ(*m[0].asString(), "Argument 0 of function 's_string' must be a string, not array");
  EXPECT_EQ(*m[1].asString(), "Function 's_none' takes 0 argument(s) but received 1");
  // The 1 GB of repeated text is reported as too large, not as a type mismatch.
  EXPECT_EQ(*m[2].asString(), "Argument 0 of function 's_any' is too large to convert");
  EXPECT_EQ(*m[3].asString(), "Argument 0 of function 's_any' could not be read: RangeError: no keys");
  EXPECT_EQ(*m[4].asString(), "Argument 0 of function 's_strings' must be an array of strings, not string");
  // The cycle runs through an array (o.self = [o]) and is still found for the any kind.
  EXPECT_EQ(*m[5].asString(), "Argument 0 of function 's_any' contains itself");
}

TEST_F(ScriptBoundaryTest, ConvertedValuesKeepTheirTextAndShape) {
  run(bundle(R"(
    const big = Array.from({ length: 100000 }, (_, i) => 'app-' + i);
    const o = {}; for (let i = 0; i < 1000; i++) o['k' + i] = i % 2 ? 'v' + i : i;
    const shared = { s: 'é\u0000✓😀' };
    const long = 'é'.repeat(300);
    // A getter read during the conversion calls a module itself.
    const reentrant = { before: 'x'.repeat(1000), get inner() { return NativeModules.Kinds.s_strings(['y', long]); },
                        after: [1, 2] };
    Probe.report([big, o, [shared, shared], -0, 2 ** 60, 12345678901234567890n, 'lone \uD800 end',
                  { a: long, b: [long, { c: long }] }, reentrant]);
  )"));
  ASSERT_TRUE(waitForReports(1));
  auto all = reports().all();
  const Array& r = *all[0].asArray();
  ASSERT_EQ(r.size(), 9u);
  // 100,000 elements arrive, and the last one keeps its text.
  ASSERT_EQ(r[0].asArray()->size(), 100000u);
  EXPECT_EQ((*r[0].asArray())[99999], Value("app-99999"));
  ASSERT_EQ(r[1].asObject()->size(), 1000u);
  // Odd keys hold strings and even keys hold numbers, so "k1" is "v1" and "k2" is 2.
  EXPECT_EQ(*r[1].find("k1"), Value("v1"));
  EXPECT_EQ(*r[1].find("k2"), Value(2.0));
  // The same object used twice is not a cycle, and both entries are equal. The string has an
  // embedded NUL, so its length is given as 10.
  Value shared(Object{{"s", Value(std::string("\xC3\xA9\0\xE2\x9C\x93\xF0\x9F\x98\x80", 10))}});
  EXPECT_EQ(r[2], Value(Array{shared, shared}));
  // -0 arrives with its sign bit kept.
  EXPECT_TRUE(std::signbit(*r[3].asDouble()));
  EXPECT_EQ(r[4], Value(1152921504606846976.0));
  // The BigInt arrives as a double, equal to the double literal with the same digits.
  EXPECT_EQ(r[5], Value(12345678901234567890.0));
  // A lone surrogate reaches the module as it was (not valid UTF-8), so the
  // module can see and refuse it.
  EXPECT_EQ(r[6], Value(std::string("lone \xED\xA0\x80 end")));
  // Built to match long after conversion, for the nested object in r[7].
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "\xC3\xA9";
  EXPECT_EQ(r[7], Value(Object{{"a", Value(longText)},
                               {"b", Value(Array{Value(longText), Value(Object{{"c", Value(longText)}})})}}));
  // The getter's own module call returns true in the middle of the outer conversion, and the
  // properties on either side keep their values.
  EXPECT_EQ(r[8], Value(Object{{"before", Value(std::string(1000, 'x'))},
                               {"inner", Value(true)},
                               {"after", Value(Array{Value(1.0), Value(2.0)})}}));
}

TEST_F(ScriptBoundaryTest, ConsolePrintsWhatDevelopersPrint) {
  testing::internal::CaptureStderr();
  run(bundle(R"(
    console.debug('top-level debug');
    function thrower() { return new Error('boom'); }
    console.error(thrower());
    const c = { name: 'c' }; c.self = c;
    console.log(c);
    console.log(new Map([['a', 1]]), new Set([1, 2]), /a+b/gi, Symbol('tag'), 10n, -0, undefined, null);
    console.log('nul:a\0b');
    console.log('lone:x\uD800y');
    console.info('info', [1, 'x', [2]]);
    console.warn('careful');
    console.trace('here');
    console.assert(1 === 1, 'not printed');
    console.assert(false, 'printed');
    console.group('outer');
    console.log('inner\nsecond');
    console.groupEnd();
    console.log('after group');
    console.time('t');
    console.timeEnd('t');
    console.count('c');
    console.count('c');
    console.table([{ a: 1 }, { a: 2 }]);
    console.dir({ x: 1 });
    console.log(new Proxy({}, { ownKeys() { throw new RangeError('trap'); } }));
    let o = { leaf: 1 }; for (let i = 0; i < 24; i++) o = { a: o, b: o };
    console.log(o);
    console.log({ get lazy() { console.log('from a getter'); return 2; }, after: 3 });
    Probe.report('done');
  )"));
  ASSERT_TRUE(waitForReports(1));
  std::string err = testing::internal::GetCapturedStderr();
  // Each piece must appear somewhere in stderr: a circular reference prints as [Circular], an
  // object whose key trap throws prints as [unreadable], and output logged by a getter comes
  // before the line that read it.
  for (const std::string expected : {
           std::string("top-level debug\n"),
           std::string("error: Error: boom\n    thrower@"),
           std::string("{\"name\":\"c\",\"self\":[Circular]}\n"),
           std::string("Map(1) {\"a\" => 1} Set(2) {1, 2} /a+b/gi Symbol(tag) 10n -0 undefined null\n"),
           std::string("nul:a\0b\n", 8),
           std::string("lone:x\xEF\xBF\xBDy\n"),
           std::string("info [1,\"x\",[2]]\n"),
           std::string("warn: careful\n"),
           std::string("error: Trace: here\n    "),
           std::string("error: Assertion failed: printed\n"),
           std::string("outer\n  inner\n  second\nafter group\n"),
           std::string("t: "),
           std::string("c: 1\nc: 2\n"),
           std::string("0: {\"a\":1}\n1: {\"a\":2}\n"),
           std::string("{\"x\":1}\n"),
           std::string("[unreadable]\n"),
           std::string("from a getter\n{\"lazy\":2,\"after\":3}\n"),
       }) {
    EXPECT_NE(err.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << err;
  }
  // A console.assert with a true condition prints nothing.
  EXPECT_EQ(err.find("not printed"), std::string::npos);
  // The lone surrogate of the "lone:" line must not reach stderr in its raw form.
  EXPECT_EQ(err.find("\xED\xA0\x80"), std::string::npos) << "the output is valid UTF-8";
  // 4u << 20 is 4,194,304 bytes; the 24-level shared graph logged above must print in less.
  EXPECT_LT(err.size(), 4u << 20) << "a self-similar value prints in bounded space";
}

TEST_F(ScriptBoundaryTest, ScriptErrorsWithoutAStackReportTheirPlace) {
  struct Case {
    const char* what;
    std::string source;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"does not parse", "var a = 1;\nvar b = 2;\nvar ;\n", "main.jsbundle:3"},
      {"thrown without a stack", bundle("\nconst e = new Error('bare');\ne.stack = undefined;\nthrow e;"),
       "Error: bare\n    at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    run(c.source);
    // Evaluating "1" must still succeed after the bundle's failure.
    auto [ok, result] = evaluate("1");  // the bundle has run
    EXPECT_TRUE(ok);
    factory_->stop(runtime_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    // Every case names a .jsbundle location.
    EXPECT_NE(err.find(".jsbundle:"), std::string::npos) << err;
  }
}

// What a script error reports is printed whole and as valid UTF-8, like
// console output.
TEST_F(ScriptBoundaryTest, ScriptErrorsArePrintedWholeAsValidText) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"while loading", "throw new RangeError('lone \\uD800 then nul \\0 end');"},
      {"in a promise", bundle("Promise.reject(new RangeError('lone \\uD800 then nul \\0 end'));")},
  };
  for (const auto& [what, source] : cases) {
    SCOPED_TRACE(what);
    testing::internal::CaptureStderr();
    run(source);
    auto [ok, result] = evaluate("1");  // the bundle has run
    EXPECT_TRUE(ok);
    factory_->stop(runtime_);
    std::string err = testing::internal::GetCapturedStderr();
    // The length 35 keeps the embedded NUL: 17 bytes up to "lone ", 3 where the surrogate stood,
    // 10 for " then nul ", the NUL and 4 for " end".
    EXPECT_NE(err.find(std::string("RangeError: lone \xEF\xBF\xBD then nul \0 end", 35)), std::string::npos) << err;
    EXPECT_EQ(err.find("\xED\xA0\x80"), std::string::npos) << "the output is valid UTF-8";
  }
}

TEST_F(ScriptBoundaryTest, ABundleThatExistsButCannotBeReadIsReportedSo) {
  std::vector<std::pair<std::string, std::filesystem::path>> cases;
  // A directory with a bundle's name exists but cannot be read as a file.
  auto folder = dir_ / "folder.jsbundle";
  std::filesystem::create_directory(folder);
  cases.push_back({"a folder", folder});
  if (::geteuid() != 0) {  // permissions do not stop the superuser
    auto locked = dir_ / "locked.jsbundle";
    testing_support::writeFile(locked, bundle("1;"));
    // Clearing every permission makes the file unreadable for an ordinary user.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    cases.push_back({"no permission", locked});
  }
  for (const auto& [what, path] : cases) {
    SCOPED_TRACE(what);
    testing::internal::CaptureStderr();
    delegate_->url = "file://" + path.string();
    // The runtime is started from the unreadable path set in the delegate's url just above.
    runtime_ = factory_->startReactNative("main", nullptr, std::nullopt);
    auto [ok, result] = evaluate("1");
    EXPECT_TRUE(ok);
    factory_->stop(runtime_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot read the script bundle"), std::string::npos) << err;
    // The failure must be reported as an unreadable bundle, not as a bundle that registered no
    // component.
    EXPECT_EQ(err.find("registers no component"), std::string::npos) << err;
  }
}
