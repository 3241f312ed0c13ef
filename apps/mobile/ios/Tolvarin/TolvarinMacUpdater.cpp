#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tolvarin/BuildConfig.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "apps/mobile/ios/Tolvarin/TolvarinUpdateManifest.h"
#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Assert.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RunLoopTimer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/HTTPURLResponse.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PlistValue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLSession.h"
#include "platform/ui/LifecycleNotifications.h"
#include "tools/exchange/DiskFlush.h"

extern char** environ;

namespace {

// Decodes one UTF-8 sequence at text[i]; answers its length (0 when the bytes
// are not well-formed UTF-8) and the code point.
size_t decodeUtf8(std::string_view text, size_t i, char32_t& codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

bool isValidUtf8(std::string_view text) {
  char32_t codePoint;
  for (size_t i = 0; i < text.size();) {
    const size_t length = decodeUtf8(text, i, codePoint);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Unicode's white space and line breaks (the Z categories, tab through
// carriage return, and NEL).
bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure helpers

std::optional<int64_t> TolvarinMacUpdater::parseBuildNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (!negative) {
      if (value > (INT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    } else {
      if (value < (INT64_MIN + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    }
  }
  return value;
}

std::string_view TolvarinMacUpdater::trimWhitespaceAndNewlines(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  char32_t codePoint;
  for (size_t i = 0; i < text.size();) {
    size_t length = decodeUtf8(text, i, codePoint);
    const bool keep = length == 0 || !isWhitespaceOrNewline(codePoint);
    if (length == 0) length = 1;  // a stray byte is kept as it is
    if (keep) {
      if (begin == text.size()) begin = i;
      end = i + length;
    }
    i += length;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string TolvarinMacUpdater::digestText(const unsigned char* digest, size_t size) {
  std::string text;
  text.reserve(size * 2);
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string TolvarinMacUpdater::shellQuote(std::string_view path) {
  std::string quoted = "'";
  for (const char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string TolvarinMacUpdater::swapScript(long pid, std::string_view applicationPath, std::string_view stagedPath,
                                           std::string_view stagingFolderPath, std::string_view lockPath,
                                           std::string_view exchangePath, std::string_view openPath, bool relaunch) {
  const std::string application(applicationPath);
  const std::string app = shellQuote(application);
  const std::string backup = shellQuote(application + ".old");
  const std::string staged = shellQuote(stagedPath);
  const std::string staging = shellQuote(stagingFolderPath);
  const std::string build = shellQuote(std::string(stagingFolderPath) + "/build");
  const std::string lock = shellQuote(lockPath);
  const std::string exchange = shellQuote(exchangePath);
  std::string parent = std::filesystem::path(application).parent_path().string();
  if (parent.empty()) parent = ".";
  // Folders of earlier swaps cut short, and this swap's own: made by mktemp
  // beside the application (mode 0700, a name no one else can take first).
  const std::string leftovers = shellQuote(application + ".update-") + "*";
  const std::string beside = shellQuote(application + ".update-XXXXXXXX");

  std::string script;
  // 1. Wait until the application's process has ended.
  script += "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; ";
  // 2. Everything that touches the staging folder or the application path
  // runs under the update lock; when another updater holds it, its work is
  // left alone.
  script += "{ if flock -n 9; then ";
  // An earlier backup, and leftovers of a swap cut short (only real folders
  // of this user's: a link or someone else's entry is never followed).
  script += "rm -rf " + backup + "; ";
  script += "for d in " + leftovers + "; do [ -d \"$d\" ] && [ ! -L \"$d\" ] && [ -O \"$d\" ] && rm -rf \"$d\"; done; ";
  // 3. Only a complete staging is swapped in.
  script += "if [ -d " + staged + " ] && [ -f " + build + " ]; then ";
  // 4. The staged bundle goes beside the application first, on its file
  // system: moved when the staging folder is on the same one, else copied
  // (and flushed), so that the staging stays whole until the swap is done.
  script += "t=$(mktemp -d " + beside + ") && ";
  script += "{ if [ \"$(stat -c %d " + staged + ")\" = \"$(stat -c %d \"$t\")\" ]; then mv " + staged +
            " \"$t/Tolvarin.app\"; else cp -RPp " + staged + " \"$t/Tolvarin.app\" && " + exchange +
            " --flush-tree \"$t/Tolvarin.app\"; fi; } && ";
  // 5. One atomic exchange (the helper flushes both folders after it).
  // Only where the file system cannot exchange (status 3): the two renames,
  // with the old bundle put back when the second fails.
  script += "{ " + exchange + " \"$t/Tolvarin.app\" " + app + "; [ $? -ne 3 ] || { mv " + app +
            " \"$t/old\" && { mv \"$t/Tolvarin.app\" " + app + " || { [ -d " + app + " ] || mv \"$t/old\" " + app +
            "; false; }; } && " + exchange + " --flush " + shellQuote(parent) + "; }; }; ";
  // 6. What is left beside the application: the old bundle, or the new one
  // when the swap failed.
  script += "[ -z \"$t\" ] || rm -rf \"$t\"; fi; ";
  // 7. The staging folder goes in every case the lock was held, its marker
  // first: a removal cut short must not leave a part of a bundle that looks
  // staged to the next launch.
  script += "rm -f " + build + "; rm -rf " + staging + "; ";
  // A relaunch waits (a while) for the other updater's swap to end, so that
  // it opens what that swap leaves.
  script += relaunch ? "else flock -w 60 9; fi; } 9>>" + lock + "; " : "fi; } 9>>" + lock + "; ";
  if (relaunch) {
    // The bundled opener starts the bundle that stands at the application
    // path once the swap is over: the new build, or the old one kept.
    script += shellQuote(openPath);
    script += " ";
    script += app;
  }
  return script;
}

int32_t TolvarinMacUpdater::decodeWaitStatus(int status) {
  if ((status & 0x7f) != 0) return -1;
  return (status >> 8) & 0xff;
}

int32_t TolvarinMacUpdater::spawn(const std::string& path, const std::vector<std::string>& arguments, bool wait) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  int32_t result = -1;
  bool ready = true;
  // The application blocks SIGINT and SIGTERM in its threads (it reads them
  // from a descriptor), and a spawned program would inherit that mask: the
  // tools and the swap shell start with every signal unblocked instead.
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (!wait) flags |= POSIX_SPAWN_SETSID;
  sigset_t none;
  sigemptyset(&none);
  if (posix_spawnattr_setsigmask(&attributes, &none) != 0 || posix_spawnattr_setflags(&attributes, flags) != 0) {
    ready = false;
  }

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(strdup(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(strdup(argument.c_str()));
  for (char* copy : argv) {
    if (copy == nullptr) ready = false;
  }
  argv.push_back(nullptr);

  if (ready) {
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, &attributes, argv.data(), environ) == 0) {
      if (!wait) {
        result = 0;
      } else {
        int status = 0;
        pid_t waited;
        do {
          waited = waitpid(child, &status, 0);
        } while (waited == -1 && errno == EINTR);
        result = waited == child ? decodeWaitStatus(status) : -1;
      }
    }
  }

  for (char* copy : argv) std::free(copy);
  posix_spawnattr_destroy(&attributes);
  return result;
}

std::optional<int64_t> TolvarinMacUpdater::stagedVersion(const std::filesystem::path& bundle) {
  const auto info = platform::PlistValue::dictionaryFromFile((bundle / "Contents" / "Info.plist").string());
  if (!info) return std::nullopt;
  const auto value = info->find("CFBundleVersion");
  if (value == info->end()) return std::nullopt;
  const auto text = value->second.stringValue();
  if (!text) return std::nullopt;
  return parseBuildNumber(*text);
}

// ---------------------------------------------------------------------------
// The updater

namespace {

constexpr double kFirstCheckDelay = 20;
constexpr double kCheckInterval = 21600;
constexpr double kManifestTimeout = 60;
constexpr const char* kManifestPath = "/storage/v1/object/public/downloads/mac-latest.json";

std::string asciiLowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

TolvarinMacUpdater::TolvarinMacUpdater(Environment environment)
    : environment_(std::move(environment)), mainQueue_(environment_.mainQueue) {
  // The queue holds the pending first check, which holds the updater: the
  // updater holds the queue only weakly, so the two can end.
  environment_.mainQueue.reset();
}

TolvarinMacUpdater::~TolvarinMacUpdater() {
  // The run loop keeps a scheduled timer alive until it is invalidated. The
  // shared updater lives as long as the process; any other one takes its
  // timer along, on the queue that fires it.
  if (!timer_) return;
  auto queue = mainQueue_.lock();
  if (!queue || queue->isCurrentThread()) {
    timer_->invalidate();
  } else {
    queue->async([timer = timer_] { timer->invalidate(); });
  }
}

platform::URLSessionConfiguration TolvarinMacUpdater::sessionConfiguration() {
  platform::URLSessionConfiguration configuration;
  // A redirect must not downgrade the manifest or the archive to plain http.
  configuration.allowedRedirectSchemes = {"https"};
  return configuration;
}

std::shared_ptr<TolvarinMacUpdater> TolvarinMacUpdater::shared() {
  // Never destroyed: it lives as long as the process, and its session's
  // worker and timer must not be ended by static destructors at exit.
  static const auto* instance = new std::shared_ptr<TolvarinMacUpdater>(make(Environment{}));
  return *instance;
}

std::shared_ptr<TolvarinMacUpdater> TolvarinMacUpdater::make(Environment e) {
  namespace config = tolvarin::config;
  if (!e.mainQueue) e.mainQueue = platform::MainQueue::mainShared();
  if (!e.notificationCenter) e.notificationCenter = &platform::NotificationCenter::defaultCenter();
  if (!e.fileManager) e.fileManager = platform::FileManager::defaultManager();
  if (!e.mainBundle) e.mainBundle = platform::Bundle::mainBundle();
#if defined(TOLVARIN_UPDATER_FEED_FROM_ENVIRONMENT)
  // Only in the test build of the application: end-to-end tests point it at
  // a loopback server with a CA of their own. Verification stays on.
  if (!e.session) {
    auto configuration = sessionConfiguration();
    if (const char* ca = std::getenv("TOLVARIN_TEST_UPDATE_CA_FILE")) configuration.additionalCAFile = ca;
    e.session = std::make_shared<platform::URLSession>(configuration);
  }
  if (const char* feed = std::getenv("TOLVARIN_TEST_UPDATE_FEED"); feed && e.feed.empty()) e.feed = feed;
#endif
  if (!e.session) e.session = std::make_shared<platform::URLSession>(sessionConfiguration());
  if (e.feed.empty()) e.feed = std::string("https://") + config::kUpdateHost + kManifestPath;
  if (e.requirement.empty()) {
    e.requirement = std::string("anchor apple generic and identifier \"") + config::kBundleIdentifier +
                    "\" and certificate leaf[subject.OU] = \"" + config::kSigningTeam + "\"";
  }
  if (e.dittoPath.empty()) e.dittoPath = config::kDittoPath;
  if (e.codesignPath.empty()) e.codesignPath = config::kCodesignPath;
  if (e.openPath.empty()) e.openPath = config::kOpenPath;
  if (e.willTerminateNotification.empty()) e.willTerminateNotification = platform::ApplicationWillTerminateNotification;
  if (e.shell.empty()) e.shell = "/bin/sh";
  if (!e.processIdentifier) e.processIdentifier = [] { return static_cast<long>(getpid()); };
  if (!e.exitProcess) e.exitProcess = [](int status) { std::exit(status); };
  return std::make_shared<TolvarinMacUpdater>(std::move(e));
}

// --- paths ---

std::optional<std::filesystem::path> TolvarinMacUpdater::stagingFolder() const {
  const auto caches = environment_.fileManager->URLsForDirectory(platform::SearchPathDirectory::caches,
                                                                 platform::SearchPathDomainMask::user);
  if (caches.empty() || caches.front().path().empty()) return std::nullopt;
  return std::filesystem::path(caches.front().path()) / "com.tolvarin.mac" / "update";
}

std::optional<std::filesystem::path> TolvarinMacUpdater::staged() const {
  auto folder = stagingFolder();
  if (!folder) return std::nullopt;
  return *folder / "Tolvarin.app";
}

std::optional<std::filesystem::path> TolvarinMacUpdater::stagedBuild() const {
  auto folder = stagingFolder();
  if (!folder) return std::nullopt;
  return *folder / "build";
}

std::optional<std::filesystem::path> TolvarinMacUpdater::updateArchive() const {
  auto folder = stagingFolder();
  if (!folder) return std::nullopt;
  return *folder / "Tolvarin.zip";
}

std::optional<std::filesystem::path> TolvarinMacUpdater::updateLock() const {
  auto folder = stagingFolder();
  if (!folder) return std::nullopt;
  return folder->parent_path() / "update.lock";
}

std::string TolvarinMacUpdater::applicationPath() const {
  if (!environment_.mainBundle) return {};
  std::string path = environment_.mainBundle->bundlePath();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string TolvarinMacUpdater::toolPath(const std::string& configured, const char* tool) const {
  if (!configured.empty()) return configured;
  return applicationPath() + "/Contents/Helpers/" + tool;
}

// --- build numbers and triggers ---

bool TolvarinMacUpdater::canReplace() const {
  const std::string path = applicationPath();
  if (path.empty()) return false;
  if (path.starts_with("/Volumes/")) return false;
  if (path.find("/AppTranslocation/") != std::string::npos) return false;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!environment_.fileManager->isWritableFile(folder)) return false;
  return environment_.fileManager->isWritableFile(path);
}

int64_t TolvarinMacUpdater::current() const {
  if (!environment_.mainBundle) return 0;
  const auto value = environment_.mainBundle->objectForInfoDictionaryKey("CFBundleVersion");
  const auto text = value ? value->stringValue() : std::nullopt;
  if (!text) return 0;
  return parseBuildNumber(*text).value_or(0);
}

int64_t TolvarinMacUpdater::readyBuild() const {
  const auto stagedPath = staged();
  const auto buildPath = stagedBuild();
  if (!stagedPath || !buildPath || !environment_.fileManager->fileExists(stagedPath->string())) return 0;
  const auto bytes = environment_.fileManager->contentsAtPath(buildPath->string());
  if (!bytes || !isValidUtf8(*bytes)) return 0;
  return parseBuildNumber(trimWhitespaceAndNewlines(*bytes)).value_or(0);
}

TolvarinUpdateLock::Attempt TolvarinMacUpdater::acquireUpdateLock() const {
  const auto lockFile = updateLock();
  if (!lockFile) return {};
  environment_.fileManager->createDirectory(lockFile->parent_path().string(), true, 0700);
  return TolvarinUpdateLock::tryAcquire(*lockFile);
}

void TolvarinMacUpdater::removeStagingFolder() const {
  const auto folder = stagingFolder();
  if (!folder) return;
  // Another instance's staging or swap is left alone.
  const auto attempt = acquireUpdateLock();
  if (attempt.heldElsewhere) return;
  environment_.fileManager->removeItem(folder->string());
  removeSwapLeftovers();
}

void TolvarinMacUpdater::removeSwapLeftovers() const {
  // A swap cut short (a crash, a power cut) leaves its folder beside the
  // application: the old bundle or the staged one. Only real folders of this
  // user's with the swap's own names are taken; a link or another user's
  // entry is never followed.
  const std::string application = applicationPath();
  if (application.empty()) return;
  const std::filesystem::path app(application);
  const std::string prefix = app.filename().string() + ".update-";
  std::error_code error;
  std::filesystem::directory_iterator entries(app.parent_path().empty() ? "." : app.parent_path(), error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
    environment_.fileManager->removeItem(entry.path().string());
  }
}

bool TolvarinMacUpdater::createPrivateStagingFolder(const std::filesystem::path& folder) const {
  const uid_t owner = geteuid();
  // Its parent holds the lock file and names the staging folder: it must be
  // this user's, and no one else may write it (a folder of ours that others
  // may write is made private; one of another user's is refused).
  const std::string parent = folder.parent_path().string();
  environment_.fileManager->createDirectory(parent, true, 0700);
  struct stat info {};
  if (::lstat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != owner) return false;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(parent.c_str(), info.st_mode & 0755) != 0) return false;
  // Made here with mode 0700 in one step (never wider, whatever the umask),
  // so no one else can enter it between its creation and the swap.
  if (::mkdir(folder.c_str(), 0700) != 0) return false;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != owner) return false;
  return (info.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

void TolvarinMacUpdater::start() {
  TV_ASSERT(isOnMainQueue(), "start() runs on the main queue");
  if (!canReplace()) return;
  const int64_t ready = readyBuild();
  const int64_t running = current();
  if (ready > running) {
    if (swap(true)) {
      environment_.exitProcess(0);
      return;
    }
    // The shell could not be started. Ending the process now would end every
    // launch before a window opens; instead the running build carries on and
    // the staged build waits for the next quit or launch.
  } else {
    removeStagingFolder();
  }
  installTriggers();
}

void TolvarinMacUpdater::installTriggers() {
  std::weak_ptr<TolvarinMacUpdater> weakThis = weak_from_this();
  // The application posts will-terminate on the main queue and stops the
  // queue right after, so a block queued for later would never run: the
  // observer is delivered synchronously, and only a post from another thread
  // is handed to the main queue.
  auto queue = mainQueue_.lock();
  if (!queue) return;
  std::weak_ptr<platform::MainQueue> weakQueue = queue;
  environment_.notificationCenter->addObserver(environment_.willTerminateNotification, nullptr, nullptr,
                                               [weakThis, weakQueue](const platform::Notification&) {
                                                 auto willTerminate = [weakThis] {
                                                   auto updater = weakThis.lock();
                                                   if (!updater) return;
                                                   const int64_t ready = updater->readyBuild();
                                                   const int64_t running = updater->current();
                                                   if (ready > running) updater->swap(false);
                                                 };
                                                 auto mainQueue = weakQueue.lock();
                                                 if (!mainQueue || mainQueue->isCurrentThread()) {
                                                   willTerminate();
                                                 } else {
                                                   mainQueue->async(willTerminate);
                                                 }
                                               });
  queue->asyncAfter(kFirstCheckDelay, [protectedThis = shared_from_this()] { protectedThis->check(); });
  timer_ = queue->scheduledTimer(kCheckInterval, true, [weakThis](platform::RunLoopTimer&) {
    if (auto updater = weakThis.lock()) updater->check();
  });
}

bool TolvarinMacUpdater::isOnMainQueue() const {
  auto queue = mainQueue_.lock();
  return queue && queue->isCurrentThread();
}

void TolvarinMacUpdater::check() {
  TV_ASSERT(isOnMainQueue(), "check() runs on the main queue");
  if (busy_.load(std::memory_order_acquire)) return;
  const int64_t ready = readyBuild();
  const int64_t running = current();
  if (ready > running) return;
  // Another instance is checking, staging or swapping: this check is skipped
  // and its work left alone. Without a caches directory there is nothing to
  // lock, and the check goes on (its staging fails as it would anyway).
  auto attempt = acquireUpdateLock();
  if (attempt.heldElsewhere) return;
  checkLock_ = std::move(attempt.lock);
  busy_.store(true, std::memory_order_release);
  const auto feed = platform::URL::fromString(environment_.feed);
  if (!feed) return clearBusy();
  platform::URLRequest request(*feed, platform::URLRequest::CachePolicy::reloadIgnoringLocalCacheData,
                               kManifestTimeout);
  // An endless or inflating body, or a server that trickles, ends the check.
  request.setMaximumBodyLength(environment_.limits.manifestBytes);
  request.setTimeoutIntervalForResource(environment_.limits.manifestSeconds);
  environment_.session
      ->dataTaskWithRequest(
          request, [protectedThis = shared_from_this()](
                       std::optional<std::string> body, std::shared_ptr<platform::URLResponse> response,
                       std::optional<platform::URLError>) { protectedThis->manifestCompleted(body, response); })
      ->resume();
}

void TolvarinMacUpdater::clearBusy() {
  checkLock_.reset();
  busy_.store(false, std::memory_order_release);
}

// --- manifest and download ---

void TolvarinMacUpdater::manifestCompleted(const std::optional<std::string>& body,
                                           const std::shared_ptr<platform::URLResponse>& response) {
  if (!body || !response) return clearBusy();
  const auto http = std::dynamic_pointer_cast<platform::HTTPURLResponse>(response);
  if (!http || http->statusCode() != 200) return clearBusy();
  const auto manifest = TolvarinUpdateManifest::parse(*body);
  if (!manifest) return clearBusy();
  // The offered build must be newer before anything else is looked at.
  if (current() >= manifest->build()) return clearBusy();
  if (!manifest->archiveURL() || !manifest->sha256()) return clearBusy();
  const platform::URL& url = *manifest->archiveURL();
  std::string sha256 = *manifest->sha256();
  const int64_t build = manifest->build();

  // The archive may not fill the disk, nor crawl along for ever.
  const uint64_t room = archiveRoom();
  if (room == 0) return clearBusy();
  platform::URLRequest archiveRequest(url);
  archiveRequest.setMaximumBodyLength(room);
  archiveRequest.setLowSpeedLimit(environment_.limits.archiveLowSpeed, environment_.limits.archiveLowSpeedSeconds);

  environment_.session
      ->downloadTaskWithRequest(
          archiveRequest,
          [protectedThis = shared_from_this(), sha256 = std::move(sha256), build](
              std::optional<platform::URL> location, std::shared_ptr<platform::URLResponse> response,
              std::optional<platform::URLError>) {
            std::optional<std::filesystem::path> file;
            if (location && location->isFileURL()) file = location->path();
            protectedThis->downloadCompleted(file, response, sha256, build);
          })
      ->resume();
}

uint64_t TolvarinMacUpdater::archiveRoom() const {
  uint64_t room = environment_.limits.archiveBytes;
  const auto folder = stagingFolder();
  if (!folder) return room;
  if (const auto free = environment_.fileManager->availableCapacity(folder->string())) {
    room =
        std::min(room, *free > environment_.limits.freeSpaceMargin ? *free - environment_.limits.freeSpaceMargin : 0);
  }
  return room;
}

void TolvarinMacUpdater::downloadCompleted(const std::optional<std::filesystem::path>& location,
                                           const std::shared_ptr<platform::URLResponse>& response,
                                           const std::string& sha256, int64_t build) {
  const auto http = std::dynamic_pointer_cast<platform::HTTPURLResponse>(response);
  if (location && http && http->statusCode() == 200) {
    const auto digest = sha256OfFile(*location);
    if (digest && *digest == asciiLowercase(sha256)) stage(*location, build);
  }
  clearBusy();
}

std::optional<std::string> TolvarinMacUpdater::sha256OfFile(const std::filesystem::path& path) {
  const auto digest = platform::Sha256::hashFile(path.string());
  if (!digest) return std::nullopt;
  return digestText(digest->data(), digest->size());
}

// --- staging ---

void TolvarinMacUpdater::stage(const std::filesystem::path& zip, int64_t build) {
  auto& fm = *environment_.fileManager;
  const auto folder = stagingFolder();
  if (!folder) return;
  // A staging that comes from a check runs under the check's lock; any other
  // takes its own. When another holder has it, nothing is touched.
  std::unique_ptr<TolvarinUpdateLock> ownLock;
  if (!checkLock_) {
    auto attempt = acquireUpdateLock();
    if (attempt.heldElsewhere) return;
    ownLock = std::move(attempt.lock);
  }
  const auto cleanUp = [&] { fm.removeItem(folder->string()); };
  const auto archive = *folder / "Tolvarin.zip";
  const auto app = *folder / "Tolvarin.app";
  // The archive is unpacked into a folder of its own and only its
  // "Tolvarin.app" is moved up: an archive must not be able to write the
  // "build" marker itself, which would make a bundle that is still being
  // verified (or was never verified, if the process dies meanwhile) look
  // staged to the quit-time swap and to the next launch.
  const auto unpacked = *folder / "unpacked";

  fm.removeItem(folder->string());
  // Private to this user: no one else may replace what is verified here
  // before the swap puts it in place.
  if (!createPrivateStagingFolder(*folder)) return cleanUp();
  if (!fm.moveItem(zip.string(), archive.string())) return cleanUp();
  if (spawn(dittoPath(), {"-x", "-k", archive.string(), unpacked.string()}, true) != 0) return cleanUp();
  // The staged bundle must be a real folder: a link would put, at the swap,
  // something in place of the application that the verification never saw.
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(unpacked / "Tolvarin.app", error))) {
    return cleanUp();
  }
  if (!fm.moveItem((unpacked / "Tolvarin.app").string(), app.string())) return cleanUp();
  if (spawn(codesignPath(), {"--verify", "--deep", "--strict", "-R=" + environment_.requirement, app.string()}, true) !=
      0) {
    return cleanUp();
  }
  const auto version = stagedVersion(app);
  if (!version || *version != build) return cleanUp();
  fm.removeItem(archive.string());
  fm.removeItem(unpacked.string());
  // The bundle (files, then each folder after what it holds) and the folder
  // that names it reach the disk before the marker that calls it staged, so
  // that after a power cut either nothing is staged or a complete build is.
  if (!tools::DiskFlush::flushTree(app.string()) || !tools::DiskFlush::flushItem(folder->string())) return cleanUp();
  fm.writeAtomically((*folder / "build").string(), std::to_string(build));
}

// --- swap ---

bool TolvarinMacUpdater::swap(bool relaunch) {
  const auto folder = stagingFolder();
  const auto stagedPath = staged();
  const auto lockFile = updateLock();
  if (!folder || !stagedPath || !lockFile) return false;
  const std::string script = swapScript(environment_.processIdentifier(), applicationPath(), stagedPath->string(),
                                        folder->string(), lockFile->string(), exchangePath(), openPath(), relaunch);
  return spawn(environment_.shell, {"-c", script}, false) == 0;
}
