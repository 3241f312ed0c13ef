/*
 * Tests the TolvarinShield stub module through its definition, through a registry harness that
 * calls functions directly, and through a script harness that calls it via NativeModules. The stub
 * declares thirteen functions in a fixed order, with no events or hooks. Every asynchronous
 * function except listApps answers the same fixed state whatever its arguments, and keeps nothing
 * between calls. Arguments of the wrong type are refused by the registry before the module is
 * reached.
 */
#include <gtest/gtest.h>

#include "apps/mobile/modules/tolvarin-shield/ios/stub/TolvarinShieldModule.h"
#include "platform/foundation/ProcessInfo.h"
#include "tests/apps/support/ModuleHarness.h"

using host::ArgumentKind;
using host::ArgumentType;
using host::Array;
using host::Object;
using host::Value;

namespace {

// The four fields schedules, progress, chosen and now carry JSON text, not nested values. language
// and error are present keys holding null, not absent ones.
const Object& expectedState() {
  static const Object state{
      {"available", Value(false)},
      {"platform", Value("ios")},
      {"permission", Value("undetermined")},
      {"packages", Value(Array{})},
      {"schedules", Value("[]")},
      {"progress", Value(R"({"done":{},"skipped":{},"held":[]})")},
      {"chosen", Value("{}")},
      {"now", Value("[]")},
      {"language", Value::null()},
      {"running", Value(false)},
      {"error", Value::null()},
  };
  return state;
}

// For its scope, this installs a ProcessInfo whose first flag is onMac and whose second is false,
// and it clears the shared ProcessInfo on destruction.
struct ProcessFlags {
  explicit ProcessFlags(bool onMac) {
    platform::ProcessInfo::setProcessInfo(
        std::make_shared<platform::ProcessInfo>(platform::ProcessInfo::Flags{onMac, false}));
  }
  ~ProcessFlags() { platform::ProcessInfo::setProcessInfo(nullptr); }
};

}  // namespace

TEST(TolvarinShield, DeclaresTheWholeInterfaceInOrderWithNoHooksOrEvents) {
  // An empty weak context is enough to read the definition.
  TolvarinShieldModule module{std::weak_ptr<host::AppContext>()};
  auto definition = module.definition();
  EXPECT_EQ(definition.moduleName(), "TolvarinShield");
  EXPECT_TRUE(definition.eventNames().empty());
  EXPECT_FALSE(definition.createHook());
  EXPECT_FALSE(definition.destroyHook());
  EXPECT_FALSE(definition.becomesActiveHook());

  // The second field marks whether the argument is optional.
  const ArgumentType string{ArgumentKind::string, false};
  const ArgumentType optionalString{ArgumentKind::string, true};
  struct Entry {
    std::string name;
    bool isAsync;
    std::vector<ArgumentType> arguments;
  };
  // The comparison goes index by index, so the order of declaration is part of what is tested.
  const std::vector<Entry> expected = {
      {"isAvailable", false, {}},
      {"isMac", false, {}},
      {"getState", true, {}},
      {"requestPermission", true, {optionalString}},
      {"pickApps", true, {string, {ArgumentKind::stringMap, true}}},
      {"listApps", true, {}},
      {"setApps", true, {{ArgumentKind::stringArray, false}}},
      {"setSchedules", true, {string}},
      {"setDone", true, {string}},
      {"setHeld", true, {string}},
      {"skip", true, {string, {ArgumentKind::int64, false}}},
      {"pause", true, {optionalString}},
      {"setLanguage", true, {optionalString}},
  };
  const auto& functions = definition.functions();
  ASSERT_EQ(functions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(functions[i].name, expected[i].name);
    EXPECT_EQ(functions[i].isAsync, expected[i].isAsync);
    EXPECT_EQ(functions[i].arguments, expected[i].arguments);
    // Only asynchronous functions carry a queue to check, and each must run on the host queue.
    if (functions[i].isAsync) {
      EXPECT_EQ(functions[i].queue, host::RunQueue::host);
    }
  }
}

TEST(TolvarinShield, EveryAsynchronousFunctionButListAppsAnswersTheFixedState) {
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinShieldModule>()});
  const Value names(std::vector<std::string>{"com.example.a", "com.example.b"});
  // The calls cover nulls for optional arguments, an empty string, zero, and -9007199254740993.
  // That last value is one past 2^53 = 9007199254740992, beyond where doubles are exact, so it has
  // to travel as int64.
  const std::vector<std::pair<std::string, std::vector<Value>>> calls = {
      {"getState", {}},
      {"requestPermission", {}},
      {"requestPermission", {Value::null()}},
      {"requestPermission", {"individual"}},
      {"pickApps", {"all"}},
      {"pickApps", {"all", Value(host::StringMap{{"title", "Pick"}})}},
      {"setApps", {names}},
      {"setSchedules", {R"([{"from":"09:00"}])"}},
      {"setDone", {"{}"}},
      {"setHeld", {"[]"}},
      {"skip", {"item", Value(int64_t{-9007199254740993})}},
      {"skip", {"", Value(0)}},
      {"pause", {Value::null()}},
      {"pause", {"15"}},
      {"setLanguage", {Value::null()}},
      {"setLanguage", {"de"}},
      {"getState", {}},
  };
  for (const auto& [function, arguments] : calls) {
    // Every answer is a fresh value equal to the fixed state, including after setApps, skip and
    // setLanguage.
    EXPECT_EQ(harness.await("TolvarinShield", function, arguments), Value(expectedState())) << function;
  }
  // After apps were set, nothing was kept.
  auto state = harness.await("TolvarinShield", "getState");
  // setApps changed neither packages nor chosen.
  EXPECT_EQ(*state.find("packages"), Value(Array{}));
  EXPECT_EQ(*state.find("chosen"), Value("{}"));

  // listApps is the one asynchronous function whose answer is an empty array rather than the
  // state.
  EXPECT_EQ(harness.await("TolvarinShield", "listApps"), Value(Array{}));
}

TEST(TolvarinShield, IsAvailableIsFalseWhateverIsMacAnswers) {
  for (bool onMac : {false, true}) {
    // The flags are installed before the harness is made and stay in place for the rest of this
    // iteration.
    ProcessFlags flags(onMac);
    apps_testing::RegistryHarness harness({host::moduleClass<TolvarinShieldModule>()});
    EXPECT_EQ(harness.call("TolvarinShield", "isMac"), Value(onMac));
    EXPECT_EQ(harness.call("TolvarinShield", "isAvailable"), Value(false));
    auto state = harness.await("TolvarinShield", "getState");
    // isMac follows the process flag, but the platform field stays "ios".
    EXPECT_EQ(*state.find("platform"), Value("ios")) << "the platform name does not follow the process";
  }
}

TEST(TolvarinShield, ArgumentsOfTheWrongTypeAreRefusedBeforeTheModule) {
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinShieldModule>()});
  // A non-empty refusal means the registry rejected the call. The cases are 1.5 for an int64, a
  // number inside a string array, a missing required argument, and a map value that is not a
  // string.
  EXPECT_NE(harness.refusal("TolvarinShield", "skip", {"item", Value(1.5)}), "");
  EXPECT_NE(harness.refusal("TolvarinShield", "setApps", {Value(Array{Value(1)})}), "");
  EXPECT_NE(harness.refusal("TolvarinShield", "setSchedules", {}), "");
  EXPECT_NE(harness.refusal("TolvarinShield", "pickApps", {"all", Value(Object{{"n", Value(1)}})}), "");
}

TEST(TolvarinShield, ScriptSeesStringsOfJsonAnArrayAndPresentNulls) {
  apps_testing::ScriptHarness script({host::moduleClass<TolvarinShieldModule>()});
  script.start();
  // Each check yields one boolean, in order. The progress length check counts
  // {"done":{},"skipped":{},"held":[]} as 34 characters, and the round trip through JSON.stringify
  // shows the text has no whitespace.
  auto checks = script.await(R"((async () => {
    const shield = NativeModules.TolvarinShield;
    const s = await shield.getState();
    const again = await shield.getState();
    await shield.setApps(['com.example.a']);
    const after = await shield.skip('x', 3);
    const paused = await shield.pause(null);
    const apps = await shield.listApps();
    const progress = JSON.parse(s.progress);
    return [
      shield.isAvailable() === false,
      typeof shield.isMac() === 'boolean',
      Object.keys(s).sort().join() ===
          'available,chosen,error,language,now,packages,permission,platform,progress,running,schedules',
      s.available === false && s.running === false,
      s.platform === 'ios' && s.permission === 'undetermined',
      Array.isArray(s.packages) && s.packages.length === 0,
      typeof s.schedules === 'string' && Array.isArray(JSON.parse(s.schedules)),
      typeof s.now === 'string' && JSON.parse(s.now).length === 0,
      typeof s.chosen === 'string' && Object.keys(JSON.parse(s.chosen)).length === 0,
      s.progress.length === 34 && JSON.stringify(progress) === s.progress,
      Array.isArray(progress.held) && Object.keys(progress.done).length === 0,
      'language' in s && s.language === null && 'error' in s && s.error === null,
      s !== again && JSON.stringify(s) === JSON.stringify(again),
      JSON.stringify(after) === JSON.stringify(s) && JSON.stringify(paused) === JSON.stringify(s),
      Array.isArray(apps) && apps.length === 0,
    ];
  })())");
  // A failing check is reported by its index in the script's list.
  const Array* results = checks.asArray();
  ASSERT_TRUE(results);
  for (size_t i = 0; i < results->size(); ++i) EXPECT_EQ((*results)[i], Value(true)) << "check " << i;
}

TEST(TolvarinShield, ScriptCallsWithWrongArgumentsRejectWithoutReachingTheModule) {
  apps_testing::ScriptHarness script({host::moduleClass<TolvarinShieldModule>()});
  script.start();
  auto answer = script.await("NativeModules.TolvarinShield.setSchedules(42)");
  // A wrong type turns into a rejected promise, reported under the key "rejected".
  ASSERT_TRUE(answer.find("rejected"));
  // The same function with a string argument answers the fixed state, so the refusal above came
  // from the type alone.
  auto fine = script.await("NativeModules.TolvarinShield.setSchedules('[]')");
  EXPECT_EQ(fine, Value(expectedState()));
}
