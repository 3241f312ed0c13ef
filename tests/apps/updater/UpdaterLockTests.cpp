// One updater at a time: while another holder (another instance of the
// application, or a swap script) has the update lock, a check is skipped, a
// staging and the launch's removal leave the staging folder alone, and the
// swap script changes nothing (a relaunch waits for the lock, then opens).
// A check holds the lock until it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "apps/mobile/ios/Tolvarin/TolvarinUpdateLock.h"
#include "platform/foundation/Bundle.h"
#include "tests/apps/updater/UpdaterWorld.h"

using testing_support::readFile;
using testing_support::writeFile;
using namespace updater_test;

namespace {

class UpdaterLock : public ::testing::Test {
 protected:
  std::filesystem::path lockFile() const { return world.stagingFolder.parent_path() / "update.lock"; }

  // The lock as another instance would hold it (a handle of its own).
  std::unique_ptr<TolvarinUpdateLock> holdElsewhere() {
    std::filesystem::create_directories(lockFile().parent_path());
    auto attempt = TolvarinUpdateLock::tryAcquire(lockFile());
    EXPECT_TRUE(attempt.lock);
    return std::move(attempt.lock);
  }

  bool lockIsFree() const { return TolvarinUpdateLock::tryAcquire(lockFile()).lock != nullptr; }

  // Another instance's staging under way: a bundle and no build file yet.
  void stagingUnderWay() {
    writeFile(world.stagingFolder / "Tolvarin.app" / "Contents" / "Info.plist", infoPlist(versionString("42")));
    writeFile(world.stagingFolder / "unpacked" / "part", "being unpacked");
  }

  bool stagingUnderWayIsWhole() const {
    return std::filesystem::exists(world.stagingFolder / "Tolvarin.app" / "Contents" / "Info.plist") &&
           readFile(world.stagingFolder / "unpacked" / "part") == "being unpacked";
  }

  void checkOnMainQueue(const std::shared_ptr<TolvarinMacUpdater>& updater) {
    world.queue->async([updater] { updater->check(); });
    world.queue->drain();
  }

  UpdaterWorld world{versionString("41")};
};

TEST_F(UpdaterLock, TheLockIsExclusiveAndEndsWithItsHolder) {
  auto held = holdElsewhere();
  const auto second = TolvarinUpdateLock::tryAcquire(lockFile());
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.heldElsewhere);
  held.reset();
  EXPECT_TRUE(lockIsFree());

  // A process that holds it and dies releases it.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto mine = TolvarinUpdateLock::tryAcquire(lockFile());
    if (!mine.lock) _exit(1);
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(lockIsFree());

  // No lock file can be made: neither held nor free.
  const auto nowhere = TolvarinUpdateLock::tryAcquire(world.root / "no-such-folder" / "update.lock");
  EXPECT_FALSE(nowhere.lock);
  EXPECT_FALSE(nowhere.heldElsewhere);
  // A link in the lock file's place is never followed.
  std::filesystem::create_symlink(world.root / "elsewhere", world.root / "linked.lock");
  EXPECT_FALSE(TolvarinUpdateLock::tryAcquire(world.root / "linked.lock").lock);
  EXPECT_FALSE(std::filesystem::exists(world.root / "elsewhere"));
}

TEST_F(UpdaterLock, ACheckIsSkippedWhileAnotherHoldsTheLockAndHoldsItUntilItEnds) {
  world.server->serve(kManifestPath, "{\"build\": 41, \"url\": \"https://x/y.zip\", \"sha256\": \"00\"}", 200,
                      "application/json");
  auto updater = world.make();
  stagingUnderWay();
  {
    auto held = holdElsewhere();
    checkOnMainQueue(updater);
    EXPECT_FALSE(updater->busy());
    EXPECT_EQ(world.server->requestCount(kManifestPath), 0) << "the check was skipped";
    EXPECT_TRUE(stagingUnderWayIsWhole());
  }
  checkOnMainQueue(updater);
  ASSERT_TRUE(world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
  EXPECT_EQ(world.server->requestCount(kManifestPath), 1);
  EXPECT_TRUE(lockIsFree()) << "a finished check releases the lock";

  // While a check waits for its manifest, the lock is held.
  const std::string stalled = "/stalled/mac-latest.json";
  world.server->stall(stalled);
  auto environment = world.environment();
  environment.feed = world.server->url(stalled);
  auto waiting = world.make(std::move(environment));
  checkOnMainQueue(waiting);
  ASSERT_TRUE(eventually([&] { return world.server->stalledNow() == 1; }));
  EXPECT_TRUE(waiting->busy());
  EXPECT_TRUE(TolvarinUpdateLock::tryAcquire(lockFile()).heldElsewhere);
  world.server->stop();
  ASSERT_TRUE(world.queue->pumpUntil([&] { return !waiting->busy(); }, kPatience));
  EXPECT_TRUE(lockIsFree());
}

TEST_F(UpdaterLock, AStagingAndTheLaunchsRemovalLeaveAnotherHoldersStagingAlone) {
  auto updater = world.make();
  stagingUnderWay();
  const auto download = world.root / "download.zip";
  writeFile(download, "a downloaded archive");
  {
    auto held = holdElsewhere();
    updater->stage(download, 42);
    EXPECT_TRUE(stagingUnderWayIsWhole());
    EXPECT_TRUE(std::filesystem::exists(download));
    updater->start();
    EXPECT_TRUE(world.exits.empty());
    EXPECT_TRUE(stagingUnderWayIsWhole()) << "the launch's removal waits for a later launch";
  }
  // Once no one holds it, a launch clears the unfinished staging.
  world.make()->start();
  EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
  EXPECT_TRUE(lockIsFree());
}

TEST_F(UpdaterLock, TheSwapScriptSkipsWhileAnotherHoldsTheLockAndARelaunchWaitsForIt) {
  writeFile(world.appPath / "marker", "old");
  writeFile(world.stagingFolder / "Tolvarin.app" / "Contents" / "Info.plist", infoPlist(versionString("42")));
  writeFile(world.stagingFolder / "Tolvarin.app" / "marker", "new");
  writeFile(world.stagingFolder / "build", "42");
  const auto ended = world.root / "script-ended";
  const auto opened = world.root / "opened";
  UpdaterWorld::writeScript(world.root / "sh", "/bin/sh \"$@\"; : > '" + ended.string() + "'");
  UpdaterWorld::writeScript(world.root / "open", ": > '" + opened.string() + "'");
  auto environment = world.environment();
  environment.shell = (world.root / "sh").string();
  environment.openPath = (world.root / "open").string();
  auto updater = world.make(std::move(environment));

  auto held = holdElsewhere();
  EXPECT_TRUE(updater->swap(false));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ended); }));
  EXPECT_EQ(readFile(world.appPath / "marker"), "old");
  EXPECT_EQ(readFile(world.stagingFolder / "Tolvarin.app" / "marker"), "new") << "the staging is left alone";
  EXPECT_EQ(readFile(world.stagingFolder / "build"), "42");

  std::filesystem::remove(ended);
  EXPECT_TRUE(updater->swap(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(opened)) << "the relaunch waits for the other holder";
  held.reset();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ended); }));
  EXPECT_TRUE(std::filesystem::exists(opened));
  EXPECT_EQ(readFile(world.appPath / "marker"), "old");
  EXPECT_TRUE(std::filesystem::exists(world.stagingFolder / "build"));
}

}  // namespace
