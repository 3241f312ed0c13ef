/*
 * Builds the test world for one updater and the helpers its tests share. The free functions write
 * Info.plist text, produce the pid of a process already reaped, find system commands, pick the
 * fsync, fdatasync and rename calls out of strace -y logs, and poll until a condition holds. The
 * UpdaterWorld constructor lays out the application bundle and caches under the temporary root. It
 * then points a file manager's XDG_CACHE_HOME at those caches, starts the loopback server, builds
 * a URL session that trusts the test CA and writes the recording shell. environment() then hands
 * all of these to the updater, recording exit statuses in exits instead of ending the test
 * process.
 */
#include "tests/apps/updater/UpdaterWorld.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/foundation/Bundle.h"

// POSIX leaves it to the program to declare environ; posix_spawn below passes it so the child gets
// this process's environment.
extern char** environ;

namespace updater_test {

using testing_support::readFile;
using testing_support::writeFile;

bool WritabilityFileManager::isWritableFile(const std::string& path) {
  // Matching is by exact string, so a path spelled differently from the listed one (another form,
  // a trailing slash) is still answered writable.
  return std::find(unwritable.begin(), unwritable.end(), path) == unwritable.end();
}

std::string infoPlist(const std::string& versionElement, const std::string& executable) {
  // The version element and executable name are inserted verbatim without XML escaping, so callers
  // must pass well-formed text; an empty versionElement leaves CFBundleVersion out entirely.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.tolvarin.mac</string>"
         "<key>CFBundleExecutable</key><string>" +
         executable + "</string>" + versionElement + "</dict></plist>\n";
}

// For example versionString("42") gives the key followed by <string>42</string>; versionString("")
// still writes the key with an empty string, unlike passing "" to infoPlist.
std::string versionString(const std::string& text) { return "<key>CFBundleVersion</key><string>" + text + "</string>"; }

// Spawns /bin/true and waits for it, so the returned pid names a child that has ended and been
// reaped; -1 means the spawn itself failed.
long endedProcessId() {
  pid_t child = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  if (posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

std::optional<std::string> systemCommand(const std::string& name) {
  // The four folders are tried in this order and the first executable match wins, so a command in
  // /usr/bin hides one of the same name in /sbin.
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
  }
  return std::nullopt;
}

std::vector<TraceCall> readTrace(const std::filesystem::path& log) {
  // Matches successful calls only ("= 0") in strace -y form, where a descriptor prints with its
  // path in angle brackets; group 1 is the call name, group 2 that path.
  static const std::regex flush(R"re(\b(fsync|fdatasync)\(\d+<([^>]*)>\) = 0)re");
  static const std::regex rename(
      R"re(\b(rename|renameat|renameat2)\((?:[^,]*, )?"([^"]*)", (?:[^,]*, )?"([^"]*)"[^)]*\) = 0)re");
  std::vector<TraceCall> calls;
  std::istringstream lines(readFile(log));
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    // The flush pattern is tried first, so one line yields at most one call; lines matching
    // neither pattern are ignored.
    if (std::regex_search(line, match, flush)) {
      calls.push_back({match[1], {match[2]}, line});
    } else if (std::regex_search(line, match, rename)) {
      calls.push_back({match[1], {match[2], match[3]}, line});
    }
  }
  return calls;
}

bool eventually(const std::function<bool()>& done, double seconds) {
  // The deadline uses the steady clock, so wall-clock changes on the test machine do not shorten
  // or stretch the wait.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // Past the deadline done() is asked once more, so a condition that became true during the last
    // sleep still passes.
    if (std::chrono::steady_clock::now() > limit) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Members are initialised in declaration order, and root is declared first, so these paths are
// built from a temporary folder that already exists.
UpdaterWorld::UpdaterWorld(std::string runningVersionElement)
    : appPath(root / "Applications" / "Tolvarin.app"),
      caches(root / "cache"),
      stagingFolder(root / "cache" / "com.tolvarin.mac" / "update"),
      clock(std::make_shared<platform::ManualClock>()),
      queue(std::make_shared<platform::MainQueue>(clock)),
      center(std::make_shared<platform::NotificationCenter>()) {
  writeFile(appPath / "Contents" / "Info.plist", infoPlist(runningVersionElement));
  std::filesystem::create_directories(caches);
  const std::string cachesText = caches.string();
  // The caches path is captured by value; only XDG_CACHE_HOME is answered, so every other variable
  // lookup by the updater finds nothing.
  fileManager =
      std::make_shared<WritabilityFileManager>([cachesText](const std::string& name) -> std::optional<std::string> {
        if (name == "XDG_CACHE_HOME") return cachesText;
        return std::nullopt;
      });
  server = std::make_unique<testing_support::LoopbackServer>(certificates);
  // Starting from the updater's own session configuration keeps its settings under test; only the
  // test CA file is added so the loopback certificate is accepted.
  auto configuration = TolvarinMacUpdater::sessionConfiguration();
  configuration.additionalCAFile = certificates.caFile().string();
  session = std::make_shared<platform::URLSession>(configuration);
  const std::string record = (root / "swap-script").string();
  // The shell writes its second argument to a .tmp file and then renames it into place, so
  // recordedScript reads either no file or the whole text, never a half-written one.
  writeScript(recordingShell(),
              "printf '%s' \"$2\" > '" + record + ".tmp' && mv '" + record + ".tmp' '" + record + "'");
}

UpdaterWorld::~UpdaterWorld() {
  // Completions still queued hold their updater; end them before the folders go.
  session.reset();
  // The server is stopped here, while root and certificates are still alive, rather than waiting
  // for member destruction.
  server->stop();
}

TolvarinMacUpdater::Environment UpdaterWorld::environment() {
  TolvarinMacUpdater::Environment environment;
  environment.mainQueue = queue;
  // The center is handed over as a raw pointer, so any updater made from this environment must not
  // outlive the world.
  environment.notificationCenter = center.get();
  environment.session = session;
  environment.fileManager = fileManager;
  environment.mainBundle = platform::Bundle::bundleWithPath(appPath.string());
  environment.feed = server->url(kManifestPath);
  environment.shell = recordingShell().string();
  // Each call spawns and reaps a new child, so every pid the updater gets belongs to a process
  // that has already ended.
  environment.processIdentifier = [] { return endedProcessId(); };
  // Captures this, so a recorded exit after the world is gone would write into freed memory;
  // updaters must end before the world.
  environment.exitProcess = [this](int status) { exits.push_back(status); };
#ifdef TOLVARIN_DITTO_TOOL
  // Each tool path is set only when the build defines its macro; otherwise the Environment keeps
  // its own default.
  environment.dittoPath = TOLVARIN_DITTO_TOOL;
#endif
#ifdef TOLVARIN_CODESIGN_TOOL
  environment.codesignPath = TOLVARIN_CODESIGN_TOOL;
#endif
#ifdef TOLVARIN_OPEN_TOOL
  environment.openPath = TOLVARIN_OPEN_TOOL;
#endif
#ifdef TOLVARIN_EXCHANGE_TOOL
  environment.exchangePath = TOLVARIN_EXCHANGE_TOOL;
#endif
  return environment;
}

std::shared_ptr<TolvarinMacUpdater> UpdaterWorld::make(TolvarinMacUpdater::Environment environment) {
  return TolvarinMacUpdater::make(std::move(environment));
}

void UpdaterWorld::stage(std::optional<std::string> buildFileText, bool withBundle) {
  std::filesystem::create_directories(stagingFolder);
  // The staged bundle always carries version "0"; with withBundle false only the staging folder
  // and possibly the build file exist.
  if (withBundle) writeFile(stagingFolder / "Tolvarin.app" / "Contents" / "Info.plist", infoPlist(versionString("0")));
  // An empty string still writes an empty build file; only nullopt leaves it absent.
  if (buildFileText) writeFile(stagingFolder / "build", *buildFileText);
}

std::optional<std::string> UpdaterWorld::recordedScript() const {
  // Absent means the recording shell never ran (or never finished its rename).
  if (!std::filesystem::exists(root / "swap-script")) return std::nullopt;
  return readFile(root / "swap-script");
}

void UpdaterWorld::writeScript(const std::filesystem::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

}  // namespace updater_test
