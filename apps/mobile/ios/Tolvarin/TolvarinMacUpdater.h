#pragma once

// The silent self-updater. It shows nothing and logs nothing: every failure
// only resets its state and the next timer tick tries again.
//
// At launch start() either swaps in an already staged newer build (and ends
// the process) or clears the staging folder and installs three triggers: the
// will-terminate observer, a first check 20 seconds later and a check every
// 21600 seconds. A check fetches the manifest, downloads a newer build's
// archive, verifies its SHA-256, unpacks it with the bundled ditto, verifies
// its signature with the bundled codesign, flushes the bundle to disk and
// records the staged build last, atomically. The staging folder is private to
// its owner (0700). The swap itself is a /bin/sh script started in its own
// session that waits for this process to end, puts the staged bundle beside
// the application and exchanges the two in one step with the bundled
// exchange helper, so that a complete bundle always stands at the
// application's path (two renames, with the old bundle put back on failure,
// only where the file system cannot exchange).
//
// One updater at a time: a check (with its download and staging), a staging,
// the launch's removal of a stale staging folder and the swap script each
// hold the update lock (TolvarinUpdateLock, on "update.lock" beside the
// staging folder); an instance that finds it held skips its step and leaves
// the other's work alone.
//
// Thread rules: start(), check(), the triggers and swap() run on the main
// queue; the manifest and download completions and the whole staging step
// run on the URL session's callback queue. `busy` (release store, acquire
// load) and the check's lock, which `busy` orders, are the fields written
// from both. The static helpers are pure and may be called from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/mobile/ios/Tolvarin/TolvarinUpdateLock.h"
#include "tolvarin/BuildConfig.h"

namespace platform {
class MainQueue;
class NotificationCenter;
class FileManager;
class Bundle;
class URLSession;
class URLResponse;
class RunLoopTimer;
class URL;
struct URLSessionConfiguration;
}  // namespace platform

class TolvarinMacUpdater : public std::enable_shared_from_this<TolvarinMacUpdater> {
 public:
  // What the updater lets a server send it. Beside the session's 60 s
  // no-data timeout: the manifest is held only up to manifestBytes (after
  // decoding) and the whole check ends after manifestSeconds; the archive
  // never grows past archiveBytes, nor past the free space of the caches
  // file system less freeSpaceMargin, and a download slower than
  // archiveLowSpeed bytes a second for archiveLowSpeedSeconds ends. Each
  // such end is a failed check: `busy` clears.
  struct TransferLimits {
    uint64_t manifestBytes = tolvarin::config::kManifestMaxBytes;
    double manifestSeconds = 120;
    uint64_t archiveBytes = tolvarin::config::kUpdateArchiveMaxBytes;
    uint64_t freeSpaceMargin = tolvarin::config::kUpdateFreeSpaceMarginBytes;
    long archiveLowSpeed = 1024;
    long archiveLowSpeedSeconds = 60;
  };

  // Everything the updater reaches outside itself. shared() fills it with the
  // process defaults; tests inject their own. Empty tool paths mean the
  // running bundle's Contents/Helpers/<tool>, resolved at every use.
  struct Environment {
    std::shared_ptr<platform::MainQueue> mainQueue;
    platform::NotificationCenter* notificationCenter = nullptr;
    // The session for the manifest and the archive (the updater's own, made
    // from sessionConfiguration(), by default).
    std::shared_ptr<platform::URLSession> session;
    // All file-system work, the user caches directory included (asked again
    // at every use).
    std::shared_ptr<platform::FileManager> fileManager;
    std::shared_ptr<platform::Bundle> mainBundle;
    std::string feed;         // the manifest URL
    std::string requirement;  // the code-signing requirement a staged build must meet
    std::string dittoPath;
    std::string codesignPath;
    std::string openPath;
    // The helper the swap script exchanges the two bundles with.
    std::string exchangePath;
    std::string willTerminateNotification;
    // The shell that runs the swap script ("/bin/sh").
    std::string shell;
    // This process's id, written into the swap script (getpid by default).
    std::function<long()> processIdentifier;
    // Ends the process (std::exit by default).
    std::function<void(int)> exitProcess;
    // The build's limits by default; tests shorten them.
    TransferLimits limits;
  };

  // The process-wide instance on the process defaults, created once (also
  // under concurrent first access). Any thread.
  static std::shared_ptr<TolvarinMacUpdater> shared();
  // An instance on the given environment; fields left empty get the
  // process defaults.
  static std::shared_ptr<TolvarinMacUpdater> make(Environment environment);

  // How the updater's URL session fetches: the platform's defaults, with
  // redirects followed only to https. Any thread.
  static platform::URLSessionConfiguration sessionConfiguration();

  // Main queue, once at launch. May end the process instead of returning.
  void start();
  // Main queue. Starts a manifest request unless one is in flight or a newer
  // build is already staged.
  void check();

  // Whether the running bundle may be replaced in place. Any thread.
  bool canReplace() const;
  // The running build (the main bundle's "CFBundleVersion"), 0 when missing
  // or not a build number. Any thread.
  int64_t current() const;
  // The staged build, 0 unless a bundle is staged and a valid build file
  // stands beside it. Any thread.
  int64_t readyBuild() const;
  // True while a manifest request, its download or its staging is under way.
  bool busy() const { return busy_.load(std::memory_order_acquire); }

  // Paths; none when there is no user caches directory. Any thread.
  std::optional<std::filesystem::path> stagingFolder() const;
  std::optional<std::filesystem::path> staged() const;
  std::optional<std::filesystem::path> stagedBuild() const;
  std::optional<std::filesystem::path> updateArchive() const;
  // The update lock's file, beside the staging folder.
  std::optional<std::filesystem::path> updateLock() const;
  // The running bundle's path, without a trailing slash.
  std::string applicationPath() const;
  std::string dittoPath() const { return toolPath(environment_.dittoPath, "ditto"); }
  std::string codesignPath() const { return toolPath(environment_.codesignPath, "codesign"); }
  std::string openPath() const { return toolPath(environment_.openPath, "open"); }
  std::string exchangePath() const { return toolPath(environment_.exchangePath, "exchange"); }
  const std::string& feed() const { return environment_.feed; }
  const std::string& requirement() const { return environment_.requirement; }

  // Manifest completion: on the URL session's callback queue.
  void manifestCompleted(const std::optional<std::string>& body,
                         const std::shared_ptr<platform::URLResponse>& response);
  // Download completion: on the URL session's callback queue.
  void downloadCompleted(const std::optional<std::filesystem::path>& location,
                         const std::shared_ptr<platform::URLResponse>& response, const std::string& sha256,
                         int64_t build);
  // Moves the archive into the staging folder, unpacks and verifies it,
  // flushes the bundle to disk, and records the build last. Any failure
  // removes the staging folder. Runs under the update lock (the check's, or
  // its own); when another holder has it, changes nothing. On the URL
  // session's callback queue.
  void stage(const std::filesystem::path& zip, int64_t build);
  // Starts the swap script in its own session without waiting. Answers
  // whether the shell could be started. Main queue.
  bool swap(bool relaunch);

  // --- Pure helpers (any thread) ---

  // A build number from decimal text: an optional sign, ASCII digits only,
  // within the signed 64-bit range; none for any other text.
  static std::optional<int64_t> parseBuildNumber(std::string_view text);
  // Cuts white space and line breaks (Unicode's set) from both ends of UTF-8
  // text.
  static std::string_view trimWhitespaceAndNewlines(std::string_view text);
  // The 64 lower-case hexadecimal characters of a 32-byte digest.
  static std::string digestText(const unsigned char* digest, size_t size);
  // The digest text of the SHA-256 of a whole file, read in one pass
  // (platform::Sha256::hashFile); none when the file cannot be read.
  static std::optional<std::string> sha256OfFile(const std::filesystem::path& path);
  // The path as one single-quoted shell word.
  static std::string shellQuote(std::string_view path);
  // The swap script's text. It waits for the process, then under the update
  // lock (flock(1) on lockPath; skipped when another holds it) swaps a
  // complete staging in with the exchange helper and removes the staging
  // folder; with relaunch it then opens the application.
  static std::string swapScript(long pid, std::string_view applicationPath, std::string_view stagedPath,
                                std::string_view stagingFolderPath, std::string_view lockPath,
                                std::string_view exchangePath, std::string_view openPath, bool relaunch);
  // Runs a program (no PATH search, the current environment). Waiting: its
  // exit status 0-255, or -1 when it could not start, the wait failed or a
  // signal ended it. Not waiting: 0 once started (in a new session of its
  // own), -1 when it could not start.
  static int32_t spawn(const std::string& path, const std::vector<std::string>& arguments, bool wait);
  // Decodes a waitpid status: -1 for a signal, else the exit status.
  static int32_t decodeWaitStatus(int status);
  // The staged bundle's "CFBundleVersion" from its Contents/Info.plist; none
  // unless it is a plist string holding a build number.
  static std::optional<int64_t> stagedVersion(const std::filesystem::path& bundle);

  explicit TolvarinMacUpdater(Environment environment);
  ~TolvarinMacUpdater();
  TolvarinMacUpdater(const TolvarinMacUpdater&) = delete;
  TolvarinMacUpdater& operator=(const TolvarinMacUpdater&) = delete;

 private:
  std::string toolPath(const std::string& configured, const char* tool) const;
  void installTriggers();
  void removeStagingFolder() const;
  // Main queue, under the update lock: folders of swaps cut short, beside
  // the application.
  void removeSwapLeftovers() const;
  // Makes the lock file's folder when missing, and tries the lock.
  TolvarinUpdateLock::Attempt acquireUpdateLock() const;
  // Makes the staging folder (and its parent) private to this user; false
  // when it is not.
  bool createPrivateStagingFolder(const std::filesystem::path& folder) const;
  // Releases the check's lock, then clears `busy`.
  void clearBusy();
  // Bytes the archive download may write: the build's maximum, less where
  // the caches file system has less room than that beyond the margin.
  uint64_t archiveRoom() const;
  bool isOnMainQueue() const;

  Environment environment_;
  std::weak_ptr<platform::MainQueue> mainQueue_;
  std::shared_ptr<platform::RunLoopTimer> timer_;
  std::atomic<bool> busy_{false};
  // The update lock a check holds from its manifest request until `busy`
  // clears. Set on the main queue before the request starts and released by
  // whichever queue clears `busy`; `busy` orders the two.
  std::unique_ptr<TolvarinUpdateLock> checkLock_;
};
