// The swap script run for real by /bin/sh against real folders: it waits for
// the application's process to end, swaps the bundles, restores the old one
// when the staged bundle is gone, removes an earlier backup, always removes
// the staging folder, and reopens the application only with relaunch.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/foundation/Bundle.h"
#include "tests/apps/updater/UpdaterWorld.h"

extern char** environ;

using testing_support::readFile;
using testing_support::writeFile;
using namespace updater_test;

namespace {

// Each test calls prepare() before world.make(environment)->swap(...), since swap reads the paths,
// shell and opener placed in environment here.
class UpdaterSwap : public ::testing::Test {
 protected:
  // The running bundle (marked "old"), a staged bundle (marked "new") with its
  // build file, the real shell, and an opener that records what it opens.
  void prepare(const std::filesystem::path& appPath) {
    std::filesystem::create_directories(appPath);
    writeFile(appPath / "Contents" / "Info.plist", infoPlist(versionString("41")));
    writeFile(appPath / "marker", "old");
    // The staged bundle carries version 42 against the running bundle's 41, so the staged build is
    // newer.
    writeFile(world.stagingFolder / "Tolvarin.app" / "Contents" / "Info.plist", infoPlist(versionString("42")));
    writeFile(world.stagingFolder / "Tolvarin.app" / "marker", "new");
    writeFile(world.stagingFolder / "build", "42");
    opened = world.root / "opened";
    // The opener writes its first argument to a .tmp file and then renames it, so `opened` only
    // ever appears complete and a poll on its existence never reads a half-written path.
    UpdaterWorld::writeScript(world.root / "open", "printf '%s' \"$1\" > '" + opened.string() + ".tmp' && mv '" +
                                                       opened.string() + ".tmp' '" + opened.string() + "'");
    environment = world.environment();
    // mainBundle is set from appPath rather than left as the world's own, so the hostile-path test
    // swaps the bundle it prepared.
    environment.mainBundle = platform::Bundle::bundleWithPath(appPath.string());
    // The real /bin/sh, so the swap script actually runs against the folders.
    environment.shell = "/bin/sh";
    environment.openPath = (world.root / "open").string();
  }

  // False from prepare() until the script deletes the staging folder.
  bool scriptFinished() { return !std::filesystem::exists(world.stagingFolder); }

  // Constructed at version 41 to match the Info.plist that prepare() writes.
  UpdaterWorld world{versionString("41")};
  TolvarinMacUpdater::Environment environment;
  std::filesystem::path opened;
};

TEST_F(UpdaterSwap, SwapsTheStagedBundleInAndRelaunches) {
  prepare(world.appPath);
  auto updater = world.make(environment);
  EXPECT_TRUE(updater->swap(true));
  // swap() returns before the script has done its work, so each result is polled for.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(readFile(world.appPath / "marker"), "new");
  EXPECT_FALSE(std::filesystem::exists(world.appPath.string() + ".old"));
  EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
  // Only the staging folder itself is removed, never the folder that holds it.
  EXPECT_TRUE(std::filesystem::exists(world.stagingFolder.parent_path()));
  EXPECT_EQ(readFile(opened), world.appPath.string());
}

TEST_F(UpdaterSwap, WithoutRelaunchNothingIsOpened) {
  prepare(world.appPath);
  EXPECT_TRUE(world.make(environment)->swap(false));
  ASSERT_TRUE(eventually([&] { return scriptFinished(); }));
  // The removal of the staging folder is the script's last command.
  ASSERT_TRUE(eventually([&] { return readFile(world.appPath / "marker") == "new"; }));
  // Not polled: the script has finished, so a missing file means the opener was never run.
  EXPECT_FALSE(std::filesystem::exists(opened));
}

TEST_F(UpdaterSwap, AVanishedStagedBundleRestoresTheOldOne) {
  prepare(world.appPath);
  // With no staged bundle to move in, the backup must be moved back, leaving marker "old" and
  // still reopening the app.
  std::filesystem::remove_all(world.stagingFolder / "Tolvarin.app");
  EXPECT_TRUE(world.make(environment)->swap(true));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(readFile(world.appPath / "marker"), "old");
  EXPECT_FALSE(std::filesystem::exists(world.appPath.string() + ".old"));
  EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
  EXPECT_EQ(readFile(opened), world.appPath.string()) << "the old build is opened again";
}

TEST_F(UpdaterSwap, AnEarlierBackupIsRemovedFirst) {
  prepare(world.appPath);
  const std::filesystem::path backup = world.appPath.string() + ".old";
  writeFile(backup / "marker", "older");
  // A nested file makes the backup's removal have to be recursive.
  writeFile(backup / "deep" / "file", "x");
  EXPECT_TRUE(world.make(environment)->swap(true));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(readFile(world.appPath / "marker"), "new");
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(UpdaterSwap, WaitsUntilTheApplicationsProcessHasEnded) {
  prepare(world.appPath);
  const auto go = world.root / "go";
  // This loop stands in for the application: it lives until the go file exists, checking every
  // 0.01 s.
  const std::string wait = "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done";
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(wait.c_str()), nullptr};
  pid_t application = 0;
  ASSERT_EQ(posix_spawn(&application, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  // The updater reports the spawned shell's pid as its own, so the script waits on that process.
  environment.processIdentifier = [application] { return static_cast<long>(application); };
  EXPECT_TRUE(world.make(environment)->swap(true));
  // While the process lives, nothing is touched.
  EXPECT_TRUE(std::filesystem::exists(world.stagingFolder / "Tolvarin.app"));
  EXPECT_EQ(readFile(world.appPath / "marker"), "old");
  writeFile(go, "");
  int status = 0;
  // Reaping the child clears its process-table entry; until then its pid still exists.
  ASSERT_EQ(waitpid(application, &status, 0), application);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(readFile(world.appPath / "marker"), "new");
}

TEST_F(UpdaterSwap, HostilePathsSwapAsOneWordEach) {
  // The folder name holds a single quote, double quotes, $HOME, backticks, a backslash and a
  // newline; each must reach mv and the opener unchanged as one argument.
  const std::filesystem::path hostile = world.root / "it's a \"$HOME\" `id` \\ folder\nnext" / "Tolvarin.app";
  prepare(hostile);
  EXPECT_TRUE(world.make(environment)->swap(true));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(readFile(hostile / "marker"), "new");
  EXPECT_EQ(readFile(opened), hostile.string());
  EXPECT_FALSE(std::filesystem::exists(hostile.string() + ".old"));
  EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
}

}  // namespace
