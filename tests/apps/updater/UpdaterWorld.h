#pragma once

// A small world for one updater under test, all of it real: an application
// bundle and a user caches directory in a temporary folder, a main queue on a
// manual clock, a notification center, a file manager that finds the caches
// there, an HTTPS loopback server with a test CA and the updater's own URL
// session configuration trusting it. Process exits are recorded instead of
// taken; the swap shell and the tools can be replaced by recording scripts.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URLSession.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace updater_test {

// How long a test waits for real work (transfers, child processes) before it
// fails: generous, because test machines can be loaded.
inline constexpr double kPatience = 120;

inline const std::string kManifestPath = "/storage/v1/object/public/downloads/mac-latest.json";

// A file manager that answers "not writable" for chosen paths, and
// "writable" for every other one (tests run as any user, root included).
class WritabilityFileManager : public platform::FileManager {
 public:
  using platform::FileManager::FileManager;
  using platform::FileManager::isWritableFile;
  bool isWritableFile(const std::string& path) override;
  std::vector<std::string> unwritable;
};

// An Info.plist with the given CFBundleVersion element (the whole
// <key>...</key><string>...</string> pair, or empty for none).
std::string infoPlist(const std::string& versionElement, const std::string& executable = "Tolvarin");
std::string versionString(const std::string& text);

// The pid of a process that has already ended and been reaped.
long endedProcessId();

// The absolute path of a system command (/usr/bin or /bin); none when absent.
std::optional<std::string> systemCommand(const std::string& name);

// One system call of an strace -y log: its name, and the paths it names (a
// descriptor's path for fsync and fdatasync; source then destination for
// renames).
struct TraceCall {
  std::string name;
  std::vector<std::string> paths;
  std::string line;
};
// The fsync, fdatasync and rename calls of an strace -y log, in order.
std::vector<TraceCall> readTrace(const std::filesystem::path& log);

// Waits (polling real time, at most a few seconds) until done() is true.
bool eventually(const std::function<bool()>& done, double seconds = kPatience);

class UpdaterWorld {
 public:
  explicit UpdaterWorld(std::string runningVersionElement = versionString("42"));
  ~UpdaterWorld();

  testing_support::TempDir root;
  std::filesystem::path appPath;
  std::filesystem::path caches;
  std::filesystem::path stagingFolder;
  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<platform::MainQueue> queue;
  std::shared_ptr<platform::NotificationCenter> center;
  std::shared_ptr<WritabilityFileManager> fileManager;
  testing_support::TestCertificates certificates;
  std::unique_ptr<testing_support::LoopbackServer> server;
  std::shared_ptr<platform::URLSession> session;
  std::vector<int> exits;

  // The environment the updater gets: everything above, the swap shell
  // recording its script (see recordedScript) and the bundled tools at their
  // build-tree paths.
  TolvarinMacUpdater::Environment environment();
  std::shared_ptr<TolvarinMacUpdater> make() { return make(environment()); }
  std::shared_ptr<TolvarinMacUpdater> make(TolvarinMacUpdater::Environment environment);

  // Writes a staged bundle (a folder with an Info.plist) and, unless none,
  // the build file with exactly that text.
  void stage(std::optional<std::string> buildFileText, bool withBundle = true);
  // The script the recording shell received, when it ran.
  std::optional<std::string> recordedScript() const;
  std::filesystem::path recordingShell() const { return root / "recording-sh"; }

  // Writes an executable shell script.
  static void writeScript(const std::filesystem::path& path, const std::string& body);
};

}  // namespace updater_test
