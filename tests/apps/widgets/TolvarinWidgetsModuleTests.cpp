/*
 * Tests the widgets module through the registry and script harnesses. They cover its declared
 * hooks and functions, and its availability, which depends on the Info.plist group entry and on a
 * data home. They also cover write and setTicks storing text in the group container, refusal of
 * text that is not exact UTF-8, and reload requests. The fixture swaps the process-wide main
 * bundle, default file manager and default notification center in SetUp and restores them in
 * TearDown. Because the widget center's reload count is shared across tests, reloads() measures
 * from the value taken in SetUp.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "apps/mobile/modules/tolvarin-widgets/ios/TolvarinWidgetsModule.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/widgets/TimeZoneWatch.h"
#include "platform/widgets/WidgetCenter.h"
#include "tests/apps/support/ModuleHarness.h"
#include "tests/support/TempDir.h"

using host::Value;
namespace fs = std::filesystem;

namespace {

// The group named in Info.plist by default; the container the module should use is
// data/group-containers/ followed by this identifier.
constexpr const char* kGroup = "group.com.example.widgets";

// A main bundle whose Info.plist holds `groupEntry` (a plist key/value pair,
// or nothing), a data home in a temporary folder, a fresh default
// notification center, and reloads counted from zero.
class WidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh default center for every test means observers a module adds cannot come from an
    // earlier test.
    platform::NotificationCenter::setDefaultCenter(std::make_shared<platform::NotificationCenter>());
    useDataHome(true);
    useInfo(std::string("<key>TolvarinWidgetGroup</key><string>") + kGroup + "</string>");
    // Taken last, after the bundle and file manager are in place, so only reloads caused by the
    // test itself are counted.
    reloadsBefore_ = platform::WidgetCenter::shared().reloadCount();
  }
  void TearDown() override {
    // The bundle and file manager are cleared, but the notification center is replaced with a new
    // one, so a default center still exists after the test.
    platform::Bundle::setMainBundle(nullptr);
    platform::FileManager::setDefaultManager(nullptr);
    platform::NotificationCenter::setDefaultCenter(std::make_shared<platform::NotificationCenter>());
  }

  void useInfo(const std::string& entries) {
    // The entries go verbatim inside the dict after the identifier; an empty string gives a plist
    // with no group key at all.
    testing_support::writeFile(dir_ / "Test.app" / "Contents" / "Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleIdentifier</key><string>com.example.widgets</string>" +
                                   entries + "</dict></plist>");
    // The main bundle is reinstalled after every rewrite, so a harness created afterwards sees the
    // new entries.
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath((dir_ / "Test.app").string()));
  }
  // With a data home the group's container can be made; without one there
  // is no container for any group.
  void useDataHome(bool present) {
    auto home = (dir_ / "data").string();
    platform::FileManager::setDefaultManager(
        std::make_shared<platform::FileManager>([present, home](const std::string& name) -> std::optional<std::string> {
          // Only XDG_DATA_HOME is answered, and only when present is true; every other name finds
          // nothing.
          if (present && name == "XDG_DATA_HOME") return home;
          return std::nullopt;
        }));
  }

  fs::path container() const { return dir_ / "data" / "group-containers" / kGroup; }
  // The difference from the SetUp baseline; for example a shared count of 7 at SetUp and 9 now
  // gives 2.
  uint64_t reloads() const { return platform::WidgetCenter::shared().reloadCount() - reloadsBefore_; }

  testing_support::TempDir dir_;
  uint64_t reloadsBefore_ = 0;
};

mode_t modeOf(const fs::path& path) {
  // Masked with 07777 so only permission bits (including setuid, setgid and sticky) are compared;
  // a path that cannot be stat'ed gives 0 and fails any mode check.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST_F(WidgetsTest, DeclaresItsHooksAndFunctionsInOrder) {
  // An empty weak context is enough, since only the module's declaration is read.
  TolvarinWidgetsModule module{std::weak_ptr<host::AppContext>()};
  auto definition = module.definition();
  EXPECT_EQ(definition.moduleName(), "TolvarinWidgets");
  EXPECT_TRUE(definition.createHook());
  EXPECT_TRUE(definition.destroyHook());
  EXPECT_TRUE(definition.becomesActiveHook());
  EXPECT_TRUE(definition.eventNames().empty());
  const host::ArgumentType string{host::ArgumentKind::string, false};
  struct Entry {
    std::string name;
    bool isAsync;
    std::vector<host::ArgumentType> arguments;
  };
  // Order matters: functions are compared by index, isAvailable is the only synchronous one, and
  // write and setTicks each take one string argument.
  const std::vector<Entry> expected = {
      {"isAvailable", false, {}}, {"write", true, {string}}, {"ticks", true, {}}, {"setTicks", true, {string}}};
  const auto& functions = definition.functions();
  ASSERT_EQ(functions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(functions[i].name, expected[i].name);
    EXPECT_EQ(functions[i].isAsync, expected[i].isAsync) << expected[i].name;
    EXPECT_EQ(functions[i].arguments, expected[i].arguments) << expected[i].name;
    // Every function must run on the host queue.
    EXPECT_EQ(functions[i].queue, host::RunQueue::host) << expected[i].name;
  }
}

TEST_F(WidgetsTest, WithoutAUsableGroupEverythingAnswersUnavailableAndWritesNothing) {
  struct Case {
    const char* what;
    std::string info;
    bool dataHome;
  };
  // Each case breaks one precondition: the key missing, empty, not a string, an identifier that
  // names no single folder, or no data home to hold a container.
  const Case cases[] = {
      {"key absent", "", true},
      {"empty string", "<key>TolvarinWidgetGroup</key><string></string>", true},
      {"a number", "<key>TolvarinWidgetGroup</key><integer>7</integer>", true},
      {"a boolean", "<key>TolvarinWidgetGroup</key><true/>", true},
      {"an identifier that names no folder", "<key>TolvarinWidgetGroup</key><string>a/b</string>", true},
      {"no data home", std::string("<key>TolvarinWidgetGroup</key><string>") + kGroup + "</string>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    useInfo(c.info);
    useDataHome(c.dataHome);
    // A new harness per case creates the module after the case's bundle and file manager are
    // installed.
    apps_testing::RegistryHarness harness({host::moduleClass<TolvarinWidgetsModule>()});
    EXPECT_EQ(harness.call("TolvarinWidgets", "isAvailable"), Value(false));
    EXPECT_EQ(harness.await("TolvarinWidgets", "write", {"{}"}), Value(false));
    EXPECT_EQ(harness.await("TolvarinWidgets", "setTicks", {"{}"}), Value(false));
    // ticks answers an empty string, not false, when no group is usable.
    EXPECT_EQ(harness.await("TolvarinWidgets", "ticks"), Value(""));
    // The baseline comes from SetUp, so this holds across all cases together: no case may request
    // a reload.
    EXPECT_EQ(reloads(), 0u);
  }
  // Checked after every case has run: no case may have left the data file in the default group's
  // container.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "group-containers" / kGroup / "widgets.json"));
  // The "a/b" identifier must not have produced an "a" folder under the containers.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "group-containers" / "a"));
}

TEST_F(WidgetsTest, IsAvailableBeforeAnyFileExists) {
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinWidgetsModule>()});
  // Being available needs only a usable group and data home, not an existing data file.
  EXPECT_EQ(harness.call("TolvarinWidgets", "isAvailable"), Value(true));
  EXPECT_FALSE(fs::exists(container() / "widgets.json"));
  EXPECT_EQ(harness.await("TolvarinWidgets", "ticks"), Value("")) << "before any setTicks";
}

TEST_F(WidgetsTest, WriteReplacesTheFileWholeAndRequestsOneReload) {
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinWidgetsModule>()});
  // The texts cover multibyte characters, an empty string, text that is not JSON and an embedded
  // NUL (the three-argument constructor keeps it), so no JSON check applies and bytes are stored
  // exactly.
  const std::string texts[] = {R"({"streak":3,"name":"Zoë ✓ 𝄞"})", "", "not json at all {", std::string("a\0b", 3)};
  uint64_t expected = 0;
  for (const auto& text : texts) {
    EXPECT_EQ(harness.await("TolvarinWidgets", "write", {text}), Value(true));
    // Every successful write requests exactly one reload.
    EXPECT_EQ(reloads(), ++expected);
    EXPECT_EQ(testing_support::readFile(container() / "widgets.json"), text);
  }
  // Modes are checked after the last write, so replacing the file must keep it at 0600 and the
  // container at 0700.
  EXPECT_EQ(modeOf(container() / "widgets.json"), 0600u) << "kept to its owner";
  EXPECT_EQ(modeOf(container()), 0700u);
  // Only the first directory entry is examined; it must be the data file, not a leftover
  // temporary.
  EXPECT_EQ(fs::directory_iterator(container())->path().filename(), "widgets.json") << "no temporary file left";
}

TEST_F(WidgetsTest, AFailedWriteAnswersFalseRequestsNoReloadAndKeepsTheEarlierFile) {
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinWidgetsModule>()});
  // Both files get known contents first, so the refused writes below can be shown to change
  // neither.
  ASSERT_EQ(harness.await("TolvarinWidgets", "write", {"[1]"}), Value(true));
  ASSERT_EQ(harness.await("TolvarinWidgets", "setTicks", {"[2]"}), Value(true));
  const uint64_t before = reloads();
  // Text that is not UTF-8 cannot be written as UTF-8.
  EXPECT_EQ(harness.await("TolvarinWidgets", "write", {"\xff\xfe"}), Value(false));
  EXPECT_EQ(harness.await("TolvarinWidgets", "setTicks", {"\xc0\xaf"}), Value(false));
  EXPECT_EQ(reloads(), before);
  EXPECT_EQ(testing_support::readFile(container() / "widgets.json"), "[1]");
  EXPECT_EQ(harness.await("TolvarinWidgets", "ticks"), Value("[2]"));

  // A folder in the file's place: the write fails.
  fs::remove(container() / "widgets.json");
  // The same name now belongs to a directory, so the replacement cannot succeed.
  fs::create_directory(container() / "widgets.json");
  EXPECT_EQ(harness.await("TolvarinWidgets", "write", {"[3]"}), Value(false));
  EXPECT_EQ(reloads(), before);
}

TEST_F(WidgetsTest, SetTicksThenTicksGivesTheSameTextWithoutAReload) {
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinWidgetsModule>()});
  // The texts include an empty string and multibyte characters; each must come back unchanged and
  // be stored byte for byte.
  for (const std::string text : {R"({"2026-12-16":["a","b"]})", "", "héllo ✓ 𝄞"}) {
    EXPECT_EQ(harness.await("TolvarinWidgets", "setTicks", {text}), Value(true));
    EXPECT_EQ(harness.await("TolvarinWidgets", "ticks"), Value(text));
    EXPECT_EQ(testing_support::readFile(container() / "widget-ticks.json"), text);
  }
  // Ticks are stored for the module's own later reading, so storing them requests no reload and
  // leaves the data file absent.
  EXPECT_EQ(reloads(), 0u);
  EXPECT_FALSE(fs::exists(container() / "widgets.json"));
  EXPECT_EQ(modeOf(container() / "widget-ticks.json"), 0600u);
}

TEST_F(WidgetsTest, TicksThatAreNotUTF8OrNotAFileAnswerEmpty) {
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinWidgetsModule>()});
  // Called here so the container exists before the test writes files into it directly.
  ASSERT_EQ(harness.call("TolvarinWidgets", "isAvailable"), Value(true));  // makes the container
  const std::pair<const char*, std::string> cases[] = {
      {"Latin-1", "caf\xe9"},       {"overlong slash", "\xc0\xaf"},        {"surrogate", "\xed\xa0\x80"},
      {"cut short", "ok \xe2\x82"}, {"past U+10FFFF", "\xf4\x90\x80\x80"}, {"lone continuation", "\x80"},
  };
  for (const auto& [what, bytes] : cases) {
    // Broken bytes are written straight into the file, bypassing the module, to show that ticks
    // answers empty rather than passing invalid UTF-8 on.
    testing_support::writeFile(container() / "widget-ticks.json", bytes);
    EXPECT_EQ(harness.await("TolvarinWidgets", "ticks"), Value("")) << what;
  }
  fs::remove(container() / "widget-ticks.json");
  fs::create_directory(container() / "widget-ticks.json");
  // A directory at the file's path reads as no text, not as an error.
  EXPECT_EQ(harness.await("TolvarinWidgets", "ticks"), Value("")) << "a folder";
}

TEST_F(WidgetsTest, TimeZoneChangesAndActivationsRequestReloadsUntilTheDestroyHook) {
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinWidgetsModule>()});
  // The time-zone change is only queued for the main queue, so the reload waits for the drain
  // below.
  platform::postSystemTimeZoneDidChange();
  EXPECT_EQ(reloads(), 0u) << "delivered on the main queue";
  harness.mainQueue().drain();
  EXPECT_EQ(reloads(), 1u) << "even though nothing was ever written";

  // Activation requests its reload at once, with no drain needed.
  harness.becomeActive();
  EXPECT_EQ(reloads(), 2u);

  // Stopping runs the destroy hook, which must remove the module's observers so the later post
  // reaches nothing.
  harness.stop();
  EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), 0u);
  platform::postSystemTimeZoneDidChange();
  harness.mainQueue().drain();
  EXPECT_EQ(reloads(), 2u);
}

TEST_F(WidgetsTest, ScriptGetsABooleanAndPromisesOfBooleansAndText) {
  apps_testing::ScriptHarness script({host::moduleClass<TolvarinWidgetsModule>()});
  script.start();
  // Inside the script, isAvailable returns a plain boolean while ticks, setTicks and write return
  // promises; each check becomes one array element.
  auto checks = script.await(R"((async () => {
    const widgets = NativeModules.TolvarinWidgets;
    const available = widgets.isAvailable();
    const before = await widgets.ticks();
    const stored = await widgets.setTicks(JSON.stringify({days: [1, 2]}));
    const ticks = await widgets.ticks();
    const written = await widgets.write('{"today":"✓"}');
    return [
      available === true,
      before === '',
      stored === true,
      JSON.parse(ticks).days.length === 2,
      written === true,
    ];
  })())");
  const auto* results = checks.asArray();
  ASSERT_TRUE(results);
  // The index in the failure message identifies which of the five checks failed.
  for (size_t i = 0; i < results->size(); ++i) EXPECT_EQ((*results)[i], Value(true)) << "check " << i;
  EXPECT_EQ(testing_support::readFile(container() / "widgets.json"), "{\"today\":\"✓\"}");
  // Only write requests a reload; setTicks and ticks add none.
  EXPECT_EQ(reloads(), 1u);
}

// Text with a lone surrogate has no exact UTF-8 form: the script's write is
// refused, nothing is stored and no reload is asked for.
TEST_F(WidgetsTest, ScriptTextWithoutAnExactUtf8FormIsRefused) {
  apps_testing::ScriptHarness script({host::moduleClass<TolvarinWidgetsModule>()});
  script.start();
  EXPECT_EQ(script.await("NativeModules.TolvarinWidgets.write('a\\uD800b')"), Value(false));
  EXPECT_EQ(script.await("NativeModules.TolvarinWidgets.setTicks('x\\uDC00')"), Value(false));
  // A high surrogate followed by its low surrogate forms one character, stored as the single
  // four-byte sequence checked next.
  EXPECT_EQ(script.await("NativeModules.TolvarinWidgets.write('pair \\uD83D\\uDE00')"), Value(true));
  EXPECT_EQ(testing_support::readFile(container() / "widgets.json"), "pair \xF0\x9F\x98\x80");
  EXPECT_FALSE(std::filesystem::exists(container() / "widget-ticks.json"));
  EXPECT_EQ(reloads(), 1u);
}

// A write a crash cut short leaves a hidden temporary beside the files; the
// next launch removes it, and only such leftovers.
TEST_F(WidgetsTest, HalfWrittenFilesOfACrashAreRemovedAtLaunch) {
  fs::create_directories(container());
  // Backdated two hours so these count as leftovers from an earlier run.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {".tolvarin-writing-1.0.0-widgets.json", "widgets.json", ".other"}) {
    testing_support::writeFile(container() / name, "x");
    fs::last_write_time(container() / name, old);
  }
  // This temporary has the current time, so it counts as a write still in progress and must
  // survive.
  testing_support::writeFile(container() / ".tolvarin-writing-2.0.0-widget-ticks.json", "being written now");
  // Creating the harness starts the module, and that is when the cleanup runs.
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinWidgetsModule>()});
  EXPECT_FALSE(fs::exists(container() / ".tolvarin-writing-1.0.0-widgets.json"));
  EXPECT_TRUE(fs::exists(container() / ".tolvarin-writing-2.0.0-widget-ticks.json"));
  EXPECT_TRUE(fs::exists(container() / "widgets.json"));
  // Only old files with the writing prefix are removed; the real data file and other hidden files
  // stay whatever their age.
  EXPECT_TRUE(fs::exists(container() / ".other"));
}
