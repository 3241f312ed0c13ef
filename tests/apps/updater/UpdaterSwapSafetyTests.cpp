// The swap script against a crash and against another local user: killed at
// every step it takes (before and after each command it runs), it leaves a
// complete bundle, old or new, at the application's path, and the next swap
// leaves nothing beside it; the staging folder on another file system is
// copied, not moved; where the file system cannot exchange, two renames swap
// and a failed second one puts the old bundle back; and in a sticky
// world-writable folder another user watching and grabbing the path never
// finds it vacant.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/foundation/Bundle.h"
#include "tests/apps/updater/UpdaterWorld.h"

using testing_support::readFile;
using testing_support::writeFile;
using namespace updater_test;

namespace {

std::string command(const std::string& name) { return systemCommand(name).value_or(name); }

// A bundle with a few folders' worth of files, marked old or new.
void makeBundle(const std::filesystem::path& app, const std::string& mark) {
  writeFile(app / "Contents" / "Info.plist", infoPlist(versionString(mark == "new" ? "42" : "41")));
  writeFile(app / "Contents" / "Resources" / "main.jsbundle", "// " + mark);
  writeFile(app / "Contents" / "Resources" / "deep" / "deeper" / "file", mark);
  writeFile(app / "marker", mark);
}

// "old" or "new" for a complete bundle at path, "incomplete" or "missing"
// otherwise.
std::string bundleAt(const std::filesystem::path& app) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(app, error))) return "missing";
  const std::string mark = readFile(app / "marker");
  if ((mark != "old" && mark != "new") || readFile(app / "Contents" / "Resources" / "main.jsbundle") != "// " + mark ||
      readFile(app / "Contents" / "Resources" / "deep" / "deeper" / "file") != mark ||
      !std::filesystem::exists(app / "Contents" / "Info.plist")) {
    return "incomplete";
  }
  return mark;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs swaps with the real shell and tools, each command the script runs
// wrapped so that the script's whole process group is killed at a chosen
// event (the start or the end of a command, counted across the run).
class SwapRunner {
 public:
  SwapRunner(UpdaterWorld& world, const std::filesystem::path& caches) : world_(world), caches_(caches) {
    const auto wrappers = world.root / "wrappers";
    std::filesystem::create_directories(wrappers);
    counter_ = world.root / "events";
    target_ = world.root / "kill-at";
    const std::string count = "read n < '" + counter_.string() + "'; n=$((n+1)); echo $n > '" + counter_.string() +
                              "'; read k < '" + target_.string() + "'; [ \"$n\" = \"$k\" ] && kill -9 0\n";
    const auto wrap = [&](const std::filesystem::path& at, const std::string& real) {
      UpdaterWorld::writeScript(at, count + "'" + real + "' \"$@\"; s=$?\n" + count + "exit $s");
    };
    for (const char* name : {"mv", "cp", "rm", "mktemp", "stat", "flock"}) wrap(wrappers / name, command(name));
    wrap(world.root / "exchange", TOLVARIN_EXCHANGE_TOOL);
    pidFile_ = world.root / "shell-pid";
    UpdaterWorld::writeScript(world.root / "sh", "echo $$ > '" + pidFile_.string() + "'\nPATH='" + wrappers.string() +
                                                     "':$PATH exec /bin/sh \"$@\"");
  }

  std::filesystem::path staging() const { return caches_ / "com.tolvarin.mac" / "update"; }

  void prepare() {
    std::filesystem::remove_all(world_.appPath);
    makeBundle(world_.appPath, "old");
    std::filesystem::remove_all(staging());
    makeBundle(staging() / "Tolvarin.app", "new");
    writeFile(staging() / "build", "42");
  }

  // Runs one swap to its end (or its kill); answers the number of events it
  // got through.
  int swap(int killAt) {
    writeFile(counter_, "0");
    writeFile(target_, std::to_string(killAt));
    std::filesystem::remove(pidFile_);
    auto environment = world_.environment();
    const std::string cachesText = caches_.string();
    environment.fileManager =
        std::make_shared<WritabilityFileManager>([cachesText](const std::string& name) -> std::optional<std::string> {
          if (name == "XDG_CACHE_HOME") return cachesText;
          return std::nullopt;
        });
    environment.shell = (world_.root / "sh").string();
    environment.exchangePath = (world_.root / "exchange").string();
    EXPECT_TRUE(world_.make(std::move(environment))->swap(false));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(pidFile_) && !readFile(pidFile_).empty(); }));
    const pid_t shell = static_cast<pid_t>(std::stol(readFile(pidFile_)));
    int status = 0;
    EXPECT_EQ(waitpid(shell, &status, 0), shell);
    return std::stoi(readFile(counter_));
  }

 private:
  UpdaterWorld& world_;
  std::filesystem::path caches_;
  std::filesystem::path counter_;
  std::filesystem::path target_;
  std::filesystem::path pidFile_;
};

void killAtEveryStep(UpdaterWorld& world, const std::filesystem::path& caches, const std::string& layout) {
  SwapRunner runner(world, caches);
  runner.prepare();
  const int events = runner.swap(0);
  ASSERT_EQ(bundleAt(world.appPath), "new") << layout;
  ASSERT_GT(events, 8) << layout;
  for (int killAt = 1; killAt <= events; ++killAt) {
    runner.prepare();
    runner.swap(killAt);
    const std::string after = bundleAt(world.appPath);
    EXPECT_TRUE(after == "old" || after == "new") << layout << ", killed at event " << killAt << ": " << after;

    // The next swap (at the next launch or quit) ends the work: a complete
    // bundle, nothing beside it, no staging folder.
    runner.swap(0);
    const std::string next = bundleAt(world.appPath);
    EXPECT_TRUE(next == "old" || next == "new") << layout << ", after a kill at event " << killAt << ": " << next;
    EXPECT_EQ(namesIn(world.appPath.parent_path()), std::vector<std::string>{"Tolvarin.app"})
        << layout << ", after a kill at event " << killAt;
    EXPECT_FALSE(std::filesystem::exists(runner.staging())) << layout << ", after a kill at event " << killAt;
  }
}

TEST(UpdaterSwapSafety, KilledAtAnyStepAStagingOnTheSameFileSystemLeavesACompleteBundle) {
  UpdaterWorld world(versionString("41"));
  killAtEveryStep(world, world.caches, "same file system");
}

TEST(UpdaterSwapSafety, KilledAtAnyStepAStagingOnAnotherFileSystemLeavesACompleteBundle) {
  UpdaterWorld world(versionString("41"));
  char shm[] = "/dev/shm/tolvarin-swap-XXXXXX";
  struct stat shmInfo {
  }, appInfo{};
  if (access("/dev/shm", W_OK) != 0 || !mkdtemp(shm)) GTEST_SKIP() << "no writable /dev/shm";
  const std::filesystem::path caches(shm);
  if (stat(shm, &shmInfo) != 0 || stat(world.root.str().c_str(), &appInfo) != 0 || shmInfo.st_dev == appInfo.st_dev) {
    std::filesystem::remove_all(caches);
    GTEST_SKIP() << "/dev/shm is on the same file system as " << world.root.str();
  }
  killAtEveryStep(world, caches, "another file system");
  // The copy keeps the staged bundle whole until the swap is over.
  SwapRunner runner(world, caches);
  runner.prepare();
  runner.swap(0);
  EXPECT_EQ(bundleAt(world.appPath), "new");
  std::filesystem::remove_all(caches);
}

// Where the file system cannot exchange (the helper answers 3), two renames
// swap; when the second fails, the old bundle is put back.
TEST(UpdaterSwapSafety, WhereTheFileSystemCannotExchangeTwoRenamesSwapAndRestore) {
  UpdaterWorld world(versionString("41"));
  const auto flushes = world.root / "flushes";
  UpdaterWorld::writeScript(world.root / "exchange", "case \"$1\" in --flush*) echo \"$@\" >> '" + flushes.string() +
                                                         "'; exec '" + TOLVARIN_EXCHANGE_TOOL +
                                                         "' \"$@\";; esac; exit 3");
  const auto wrappers = world.root / "wrappers";
  const auto failing = world.root / "failing";
  // mv that fails to put a bundle named Tolvarin.app at the application path
  // while the file `failing` exists (so the restoring move still works).
  UpdaterWorld::writeScript(
      wrappers / "mv", "[ -e '" + failing.string() + "' ] && [ \"$2\" = '" + world.appPath.string() +
                           "' ] && case \"$1\" in */Tolvarin.app) exit 1;; esac; exec '" + command("mv") + "' \"$@\"");
  const auto ended = world.root / "ended";
  UpdaterWorld::writeScript(world.root / "sh",
                            "PATH='" + wrappers.string() + "':$PATH /bin/sh \"$@\"; : > '" + ended.string() + "'");
  auto environment = world.environment();
  environment.shell = (world.root / "sh").string();
  environment.exchangePath = (world.root / "exchange").string();

  for (const bool secondFails : {false, true}) {
    std::filesystem::remove_all(world.appPath);
    makeBundle(world.appPath, "old");
    makeBundle(world.stagingFolder / "Tolvarin.app", "new");
    writeFile(world.stagingFolder / "build", "42");
    if (secondFails) writeFile(failing, "");
    std::filesystem::remove(ended);
    EXPECT_TRUE(world.make(environment)->swap(false));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ended); }));
    EXPECT_EQ(bundleAt(world.appPath), secondFails ? "old" : "new");
    EXPECT_EQ(namesIn(world.appPath.parent_path()), std::vector<std::string>{"Tolvarin.app"});
    EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
  }
  // The renames were flushed once, by their folder.
  EXPECT_EQ(readFile(flushes), "--flush " + world.appPath.parent_path().string() + "\n");
}

// Power cuts: the exchange is followed by a flush of the folders that name
// the two bundles, and a bundle copied from another file system is flushed,
// every file before its folder, before it is exchanged in.
TEST(UpdaterSwapSafety, TheExchangeIsFlushedAndACopyIsFlushedBeforeIt) {
  const auto strace = systemCommand("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
  UpdaterWorld world(versionString("41"));
  char shm[] = "/dev/shm/tolvarin-swap-XXXXXX";
  std::optional<std::filesystem::path> otherCaches;
  if (access("/dev/shm", W_OK) == 0 && mkdtemp(shm)) otherCaches = shm;
  const auto log = world.root / "trace";
  const auto ended = world.root / "ended";
  // The sanitizers' leak check cannot run under a tracer; the trace is all
  // this test reads.
  UpdaterWorld::writeScript(world.root / "sh", "ASAN_OPTIONS=detect_leaks=0 '" + *strace + "' -f -qq -y -o '" +
                                                   log.string() +
                                                   "' -e trace=fsync,fdatasync,rename,renameat,renameat2 /bin/sh "
                                                   "\"$@\"; : > '" +
                                                   ended.string() + "'");
  std::vector<std::filesystem::path> layouts{world.caches};
  if (otherCaches) layouts.push_back(*otherCaches);
  for (const auto& caches : layouts) {
    const auto staging = caches / "com.tolvarin.mac" / "update";
    std::filesystem::remove_all(world.appPath);
    makeBundle(world.appPath, "old");
    makeBundle(staging / "Tolvarin.app", "new");
    writeFile(staging / "build", "42");
    std::filesystem::remove(ended);
    auto environment = world.environment();
    const std::string cachesText = caches.string();
    environment.fileManager =
        std::make_shared<WritabilityFileManager>([cachesText](const std::string& name) -> std::optional<std::string> {
          if (name == "XDG_CACHE_HOME") return cachesText;
          return std::nullopt;
        });
    environment.shell = (world.root / "sh").string();
    EXPECT_TRUE(world.make(std::move(environment))->swap(false));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ended); }));
    ASSERT_EQ(bundleAt(world.appPath), "new") << caches;

    const auto calls = readTrace(log);
    const auto exchange = std::find_if(calls.begin(), calls.end(), [&](const TraceCall& call) {
      return call.name == "renameat2" && call.line.find("RENAME_EXCHANGE") != std::string::npos &&
             call.paths[1] == world.appPath.string();
    });
    ASSERT_NE(exchange, calls.end()) << caches << ": no exchange";
    const std::filesystem::path beside = std::filesystem::path(exchange->paths[0]).parent_path();
    const auto flushedAfter = [&](const std::filesystem::path& folder) {
      return std::any_of(exchange + 1, calls.end(), [&](const TraceCall& call) {
        return call.paths.size() == 1 && call.paths[0] == folder.string();
      });
    };
    EXPECT_TRUE(flushedAfter(world.appPath.parent_path())) << caches;
    EXPECT_TRUE(flushedAfter(beside)) << caches;
    if (caches == world.caches) continue;
    // The copy: every file and folder flushed before the exchange, each
    // before its folder.
    std::map<std::string, size_t> flushedAt;
    for (auto call = calls.begin(); call != exchange; ++call) {
      if (call->paths.size() == 1) flushedAt[call->paths[0]] = static_cast<size_t>(call - calls.begin());
    }
    const auto copy = beside / "Tolvarin.app";
    for (const auto& file : {copy / "marker", copy / "Contents" / "Resources" / "deep" / "deeper" / "file"}) {
      ASSERT_TRUE(flushedAt.count(file.string())) << file;
      ASSERT_TRUE(flushedAt.count(file.parent_path().string())) << file;
      EXPECT_LT(flushedAt[file.string()], flushedAt[file.parent_path().string()]) << file;
    }
    ASSERT_TRUE(flushedAt.count(copy.string()));
  }
  if (otherCaches) std::filesystem::remove_all(*otherCaches);
}

// Runs a command as another user (util-linux setpriv), as a shell word list.
std::string asUser(uid_t uid, const std::string& setpriv) {
  return "'" + setpriv + "' --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) + " --clear-groups ";
}

void chownTree(const std::filesystem::path& root, uid_t uid) {
  ASSERT_EQ(lchown(root.c_str(), uid, uid), 0) << root;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

// In a sticky world-writable folder, where anyone may create entries, the
// swap (run as the application's user) never leaves the application's path
// for another user to take: that user, trying all along to make a folder at
// the path and to read the bundle there, never succeeds in the one and never
// fails in the other.
TEST(UpdaterSwapSafety, InAStickyWorldWritableFolderAnotherUserNeverFindsThePathVacant) {
  const auto setpriv = systemCommand("setpriv");
  if (geteuid() != 0 || !setpriv) GTEST_SKIP() << "needs root and setpriv to run as two other users";
  const uid_t owner = 47101;
  const uid_t other = 47102;
  UpdaterWorld world(versionString("41"));
  ASSERT_EQ(chmod(world.root.str().c_str(), 0755), 0);
  const auto shared = world.root / "shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const auto app = shared / "Tolvarin.app";
  const auto ended = world.root / "ended";
  UpdaterWorld::writeScript(world.root / "sh",
                            asUser(owner, *setpriv) + "/bin/sh \"$@\"; : > '" + ended.string() + "'");
  // The other user's watcher, writing what it saw into a folder of its own.
  const auto watch = world.root / "watch";
  std::filesystem::create_directories(watch);
  ASSERT_EQ(chown(watch.c_str(), other, other), 0);
  const auto stop = world.root / "stop";
  const std::string loop = "n=0; while [ ! -e '" + stop.string() + "' ]; do n=$((n+1)); mkdir '" + app.string() +
                           "' 2>/dev/null && echo took >> '" + (watch / "log").string() + "'; [ -f '" +
                           (app / "Contents" / "Resources" / "deep" / "deeper" / "file").string() +
                           "' ] || echo vacant >> '" + (watch / "log").string() + "'; done; echo $n > '" +
                           (watch / "looks").string() + "'";
  const std::string watcherCommand = asUser(other, *setpriv) + "/bin/sh -c " + TolvarinMacUpdater::shellQuote(loop);

  makeBundle(app, "old");
  chownTree(app, owner);
  auto environment = world.environment();
  environment.mainBundle = platform::Bundle::bundleWithPath(app.string());
  environment.shell = (world.root / "sh").string();
  const pid_t watcher = fork();
  ASSERT_NE(watcher, -1);
  if (watcher == 0) {
    execl("/bin/sh", "sh", "-c", watcherCommand.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int round = 0; round < 5; ++round) {
    const std::string mark = round % 2 == 0 ? "new" : "old";
    makeBundle(world.stagingFolder / "Tolvarin.app", mark);
    writeFile(world.stagingFolder / "build", "42");
    chownTree(world.caches, owner);
    std::filesystem::remove(ended);
    EXPECT_TRUE(world.make(environment)->swap(false));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ended); }));
    EXPECT_EQ(bundleAt(app), mark) << "round " << round;
    EXPECT_EQ(namesIn(shared), std::vector<std::string>{"Tolvarin.app"}) << "round " << round;
  }
  writeFile(stop, "");
  int status = 0;
  ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
  EXPECT_GT(std::stol(readFile(watch / "looks")), 0);
  EXPECT_EQ(readFile(watch / "log"), "") << "the other user found the path vacant or took it";
  struct stat info {};
  ASSERT_EQ(lstat(app.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner);
}

}  // namespace
