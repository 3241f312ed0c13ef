// When the updater acts: whether the bundle may be replaced, what start()
// does at launch, the first check at 20 s and the 6-hour timer on the manual
// clock, the will-terminate observer, and the checks that send nothing.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "tests/apps/updater/UpdaterWorld.h"

using testing_support::writeFile;
using namespace updater_test;

namespace {

// Posting this name through world.center triggers the updater's will-terminate observer.
const std::string kWillTerminate = "ApplicationWillTerminateNotification";

// A bundle object for a path where no folder need exist.
std::shared_ptr<platform::Bundle> bundleAt(const std::string& path) {
  // The info dictionary is given empty instead of read from disk, so canReplace() is judged on the
  // path alone.
  return std::make_shared<platform::Bundle>(path, path + "/Contents/Resources", platform::PlistValue::Dictionary{});
}

// The worked cases show a whole-component match: "/Volumes/..." and an "AppTranslocation"
// component are refused, while "/VolumesArchive", lowercase "/volumes" and "AppTranslocationX" are
// accepted.
TEST(UpdaterTriggers, CanReplaceLooksAtThePathAndAtWritability) {
  UpdaterWorld world;
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {"/Volumes/Tolvarin/Tolvarin.app", false},
      {"/Volumes/Tolvarin.app", false},
      {"/VolumesArchive/Tolvarin.app", true},
      {"/volumes/Tolvarin.app", true},
      {"/private/var/folders/x/AppTranslocation/1234/d/Tolvarin.app", false},
      {"/opt/AppTranslocationX/Tolvarin.app", true},
      {"/opt/Tolvarin.app", true},
  };
  for (const auto& c : cases) {
    auto environment = world.environment();
    environment.mainBundle = bundleAt(c.path);
    EXPECT_EQ(world.make(std::move(environment))->canReplace(), c.expected) << c.path;
  }

  auto updater = world.make();
  EXPECT_TRUE(updater->canReplace());
  // Marking first the parent folder and then the bundle unwritable in the fake file manager shows
  // that both must be writable.
  world.fileManager->unwritable = {world.appPath.parent_path().string()};
  EXPECT_FALSE(updater->canReplace()) << "a writable bundle in a folder the user may not write";
  world.fileManager->unwritable = {world.appPath.string()};
  EXPECT_FALSE(updater->canReplace()) << "a writable folder holding a bundle the user may not write";
}

TEST(UpdaterTriggers, CanReplaceAsksTheFileSystem) {
  UpdaterWorld world;
  auto environment = world.environment();
  // A real platform::FileManager replaces the fake, so writability comes from the disk; a bundle
  // under a folder that does not exist gives false.
  environment.fileManager = std::make_shared<platform::FileManager>();
  EXPECT_TRUE(world.make(std::move(environment))->canReplace());
  auto missing = world.environment();
  missing.fileManager = std::make_shared<platform::FileManager>();
  missing.mainBundle = bundleAt((world.root / "nowhere" / "Tolvarin.app").string());
  EXPECT_FALSE(world.make(std::move(missing))->canReplace());
}

TEST(UpdaterTriggers, InactiveWhenTheBundleMayNotBeReplaced) {
  UpdaterWorld world(versionString("11"));
  world.stage("12");
  world.fileManager->unwritable = {world.appPath.string()};
  auto updater = world.make();
  updater->start();
  // Three full 21600-second intervals plus one second on the manual clock: no check, no swap and
  // no exit happen, even with a newer build staged.
  world.queue->runFor(3 * 21600 + 1);
  EXPECT_TRUE(world.exits.empty());
  EXPECT_EQ(world.center->observerCount(), 0u);
  EXPECT_EQ(world.server->requestCount(kManifestPath), 0);
  EXPECT_TRUE(std::filesystem::exists(world.stagingFolder / "build")) << "the staging folder stays as it was";
  EXPECT_FALSE(world.recordedScript());
}

TEST(UpdaterTriggers, FirstCheckAfter20SecondsThenEvery21600) {
  UpdaterWorld world;
  auto updater = world.make();
  updater->start();
  EXPECT_EQ(world.center->observerCount(), 1u);

  // Runs the manual clock to t, waits for any check under way to finish, then counts the manifest
  // requests sent so far.
  const auto checksBy = [&](double t) {
    world.queue->runUntil(t);
    EXPECT_TRUE(world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
    return world.server->requestCount(kManifestPath);
  };
  EXPECT_EQ(checksBy(19.999), 0);
  EXPECT_EQ(checksBy(20), 1);
  EXPECT_EQ(checksBy(21599.999), 1);
  // The second check comes at 21600, not at 20 + 21600, so the interval timer counts from start()
  // rather than from the first check.
  EXPECT_EQ(checksBy(21600), 2);
  EXPECT_EQ(checksBy(2 * 21600 - 0.001), 2);
  EXPECT_EQ(checksBy(2 * 21600), 3);
  EXPECT_EQ(checksBy(3 * 21600), 4);
  EXPECT_FALSE(updater->busy());
}

// After the last strong reference goes, later timer ticks and the will-terminate post find nothing
// to call, so the count stays at 1.
TEST(UpdaterTriggers, TimerAndObserverHoldTheUpdaterWeakly) {
  UpdaterWorld world;
  std::weak_ptr<TolvarinMacUpdater> weak;
  {
    auto updater = world.make();
    updater->start();
    weak = updater;
  }
  // The pending first check holds it until it has run.
  EXPECT_FALSE(weak.expired());
  world.queue->runUntil(20);
  EXPECT_TRUE(world.queue->pumpUntil([&] { return weak.expired(); }, kPatience));
  EXPECT_EQ(world.server->requestCount(kManifestPath), 1);
  world.queue->runUntil(3 * 21600);
  world.center->post(kWillTerminate);
  world.queue->drain();
  EXPECT_EQ(world.server->requestCount(kManifestPath), 1);
}

TEST(UpdaterTriggers, ABusyCheckSendsNoSecondRequest) {
  UpdaterWorld world;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // The handler blocks until release is set, keeping the first check busy while more checks are
  // asked for.
  world.server->handle(kManifestPath, [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    response.status = 500;
  });
  auto updater = world.make();
  updater->check();
  EXPECT_TRUE(updater->busy());
  EXPECT_TRUE(world.queue->pumpUntil([&] { return world.server->requestCount(kManifestPath) == 1; }, kPatience));
  // These two calls land while the first check is busy and add no request.
  updater->check();
  updater->check();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  EXPECT_TRUE(world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
  // The 500 response ends the check; only a check made afterwards sends a second request.
  EXPECT_EQ(world.server->requestCount(kManifestPath), 1);
  updater->check();
  EXPECT_TRUE(world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
  EXPECT_EQ(world.server->requestCount(kManifestPath), 2);
}

TEST(UpdaterTriggers, ANewerStagedBuildSuppressesChecks) {
  UpdaterWorld world(versionString("11"));
  auto updater = world.make();
  world.stage("12");
  // Staged 12 is newer than the running 11, so check() returns at once without becoming busy.
  updater->check();
  EXPECT_FALSE(updater->busy());
  world.stage("11");
  updater->check();
  EXPECT_TRUE(updater->busy()) << "a staged build that is not newer does not hold checks back";
  EXPECT_TRUE(world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
  EXPECT_EQ(world.server->requestCount(kManifestPath), 1);
}

// From these cases, readyBuild() accepts surrounding whitespace, one leading '+' and leading zeros
// around decimal digits that fit int64, and gives 0 for anything else, for a missing build file or
// for a missing staged bundle.
TEST(UpdaterTriggers, ReadyBuildAndCurrentFollowTheBuildNumberRule) {
  struct Case {
    std::optional<std::string> file;
    bool bundle;
    int64_t expected;
  } cases[] = {
      {"12", true, 12},
      {"12\n", true, 12},
      {" 12 ", true, 12},
      {"+12", true, 12},
      {"0012", true, 12},
      {"12a", true, 0},
      {"1.2", true, 0},
      {"0x0C", true, 0},
      {"1 2", true, 0},
      {"+", true, 0},
      {"-", true, 0},
      {"", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", true, 0},
      {"\xff"
       "12",
       true, 0},  // not UTF-8
      {std::nullopt, true, 0},
      {"12", false, 0},
  };
  UpdaterWorld world;
  auto updater = world.make();
  for (const auto& c : cases) {
    std::filesystem::remove_all(world.stagingFolder);
    world.stage(c.file, c.bundle);
    EXPECT_EQ(updater->readyBuild(), c.expected) << (c.file ? *c.file : "(no file)") << " bundle " << c.bundle;
  }

  struct CurrentCase {
    std::string element;
    int64_t expected;
  } currents[] = {
      {versionString("11"), 11},
      {versionString("1.0"), 0},
      {versionString(" 11"), 0},
      {versionString("11 "), 0},
      {"<key>CFBundleVersion</key><integer>11</integer>", 0},
      {"", 0},
  };
  for (const auto& c : currents) {
    writeFile(world.appPath / "Contents" / "Info.plist", infoPlist(c.element));
    EXPECT_EQ(world.make()->current(), c.expected) << c.element;
  }
}

TEST(UpdaterTriggers, LaunchWithANewerStagedBuildSwapsWithRelaunchAndExits) {
  UpdaterWorld world(versionString("11"));
  world.stage("12");
  auto updater = world.make();
  updater->start();
  // exit(0) is requested at launch, and no observer is added because the application is leaving.
  EXPECT_EQ(world.exits, std::vector<int>{0});
  EXPECT_EQ(world.center->observerCount(), 0u);
  ASSERT_TRUE(eventually([&] { return world.recordedScript().has_value(); }));
  const std::string script = *world.recordedScript();
  const std::string app = TolvarinMacUpdater::shellQuote(world.appPath.string());
  // The script ends by running the opener, both as quoted words, on the application's path.
  EXPECT_TRUE(script.ends_with("; " + TolvarinMacUpdater::shellQuote(updater->openPath()) + " " + app)) << script;
  EXPECT_EQ(updater->openPath().front(), '/');
}

TEST(UpdaterTriggers, LaunchGoesOnWhenTheSwapScriptCannotStart) {
  UpdaterWorld world(versionString("11"));
  world.stage("12");
  auto environment = world.environment();
  // A shell path that does not exist makes the script fail to start.
  environment.shell = (world.root / "no-such-shell").string();
  auto updater = world.make(std::move(environment));
  updater->start();
  EXPECT_TRUE(world.exits.empty()) << "the launch goes on with the running build";
  EXPECT_TRUE(std::filesystem::exists(world.stagingFolder / "build")) << "the staged build waits";
  EXPECT_EQ(world.center->observerCount(), 1u);
  // The checks hold back while the staged build waits.
  world.queue->runFor(21600);
  // No manifest request through one full interval, because the newer build still waits staged.
  EXPECT_EQ(world.server->requestCount(kManifestPath), 0);
  EXPECT_FALSE(updater->busy());
}

TEST(UpdaterTriggers, LaunchRemovesAStagingThatIsNotNewer) {
  struct Case {
    std::optional<std::string> file;
    bool bundle;
  } cases[] = {{"11", true}, {"10", true}, {std::nullopt, true}, {"12", false}, {"garbage", true}};
  for (const auto& c : cases) {
    UpdaterWorld world(versionString("11"));
    world.stage(c.file, c.bundle);
    writeFile(world.stagingFolder / "Tolvarin.zip", "partial download");
    auto updater = world.make();
    updater->start();
    EXPECT_TRUE(world.exits.empty());
    EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
    EXPECT_TRUE(std::filesystem::exists(world.stagingFolder.parent_path())) << "its parent stays";
    EXPECT_EQ(world.center->observerCount(), 1u);
  }
}

// A swap cut short leaves its folder beside the application (the old
// bundle or the staged one); the next launch takes it, but never a link or
// an entry that only looks alike.
TEST(UpdaterTriggers, LaunchRemovesTheFoldersOfASwapCutShort) {
  UpdaterWorld world(versionString("11"));
  const std::string app = world.appPath.string();
  // A leftover named like this, with an eight-character suffix, is removed; the link has a suffix
  // of the same length but is a symlink, and the longer suffix does not match.
  const auto leftover = std::filesystem::path(app + ".update-Ab3dE6gH");
  std::filesystem::create_directories(leftover / "Tolvarin.app" / "Contents");
  writeFile(leftover / "Tolvarin.app" / "Contents" / "Info.plist", "old");
  const auto elsewhere = world.root / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  writeFile(elsewhere / "kept", "kept");
  const auto link = std::filesystem::path(app + ".update-LinkLink");
  std::filesystem::create_directory_symlink(elsewhere, link);
  const auto alike = std::filesystem::path(app + ".update-notmine-longer");
  std::filesystem::create_directories(alike);
  world.make()->start();
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // The link is kept and nothing inside its target is deleted.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "kept"));
  EXPECT_TRUE(std::filesystem::exists(alike));
  EXPECT_TRUE(std::filesystem::exists(world.appPath));
}

TEST(UpdaterTriggers, QuittingWithANewerStagedBuildSwapsWithoutRelaunch) {
  UpdaterWorld world(versionString("11"));
  auto updater = world.make();
  updater->start();
  world.center->post(kWillTerminate);
  world.queue->drain();
  EXPECT_FALSE(world.recordedScript()) << "nothing staged: nothing to swap";

  // A staging under way (no build file yet) is not a staged build.
  world.stage(std::nullopt);
  world.center->post(kWillTerminate);
  world.queue->drain();
  EXPECT_FALSE(world.recordedScript());

  world.stage("12");
  world.center->post(kWillTerminate);
  world.queue->drain();
  ASSERT_TRUE(eventually([&] { return world.recordedScript().has_value(); }));
  // The staged folder's removal runs inside a block whose descriptor 9 appends to the ".lock" file
  // beside the staging folder.
  EXPECT_TRUE(world.recordedScript()->ends_with(
      "rm -rf " + TolvarinMacUpdater::shellQuote(world.stagingFolder.string()) + "; fi; } 9>>" +
      TolvarinMacUpdater::shellQuote(world.stagingFolder.string() + ".lock") + "; "))
      << *world.recordedScript();
  // Quitting gives relaunch false, so the opener's path never appears in the script.
  EXPECT_EQ(world.recordedScript()->find("/open"), std::string::npos);
  EXPECT_TRUE(world.exits.empty());
}

TEST(UpdaterTriggers, WillTerminateRunsBeforeThePostReturnsOnTheMainQueue) {
  UpdaterWorld world(versionString("11"));
  auto updater = world.make();
  updater->start();
  world.stage("12");
  world.center->post(kWillTerminate);
  // Nothing is left queued on the main queue: the swap started during the post.
  world.queue->quit();
  ASSERT_TRUE(eventually([&] { return world.recordedScript().has_value(); }));

  // Posted from another thread, it is handed to the main queue.
  UpdaterWorld other(versionString("11"));
  auto second = other.make();
  second->start();
  other.stage("12");
  // After the thread joins, drain() runs the work the post handed to the main queue.
  std::thread([&] { other.center->post(kWillTerminate); }).join();
  other.queue->drain();
  ASSERT_TRUE(eventually([&] { return other.recordedScript().has_value(); }));
}

TEST(UpdaterTriggers, NoCachesDirectoryMeansNothingStaged) {
  UpdaterWorld world(versionString("11"));
  world.stage("12");
  auto environment = world.environment();
  // This file manager answers every lookup with no path, so the updater has no staging folder and
  // sees no staged build.
  auto fileManager = std::make_shared<WritabilityFileManager>(
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  environment.fileManager = fileManager;
  auto updater = world.make(std::move(environment));
  EXPECT_FALSE(updater->stagingFolder());
  EXPECT_EQ(updater->readyBuild(), 0);
  EXPECT_FALSE(updater->swap(true));
  updater->start();
  EXPECT_TRUE(world.exits.empty());
  // With no staging folder known, launch leaves the staged files on disk untouched.
  EXPECT_TRUE(std::filesystem::exists(world.stagingFolder / "build"));
}

}  // namespace
