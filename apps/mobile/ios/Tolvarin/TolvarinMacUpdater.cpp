#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"

#include <spawn.h>
#include <sys/wait.h>
#include <tolvarin/BuildConfig.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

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
                                           std::string_view stagingFolderPath, std::string_view openPath,
                                           bool relaunch) {
  const std::string app = shellQuote(applicationPath);
  const std::string backup = shellQuote(std::string(applicationPath) + ".old");
  const std::string staged = shellQuote(stagedPath);
  const std::string staging = shellQuote(stagingFolderPath);
  std::string script;
  script += "while kill -0 ";
  script += std::to_string(pid);
  script += " 2>/dev/null; do sleep 0.2; done; ";
  script += "rm -rf ";
  script += backup;
  script += "; mv ";
  script += app;
  script += " ";
  script += backup;
  script += " && mv ";
  script += staged;
  script += " ";
  script += app;
  script += " && rm -rf ";
  script += backup;
  script += " || { [ -d ";
  script += app;
  script += " ] || mv ";
  script += backup;
  script += " ";
  script += app;
  script += "; }; ";
  script += "rm -rf ";
  script += staging;
  script += "; ";
  if (relaunch) {
    // The bundled opener starts the bundle that stands at the application
    // path once the swap is over: the new build, or the old one restored.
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

// The manifest's "build": a JSON number with a whole value that fits a
// signed 64-bit integer. Strings, booleans and everything else are refused.
std::optional<int64_t> manifestBuild(const nlohmann::json& manifest) {
  const auto it = manifest.find("build");
  if (it == manifest.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const uint64_t value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // 2^63 is exact as a double; every whole double below it fits.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -9223372036854775808.0 ||
        value >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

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
  static const std::shared_ptr<TolvarinMacUpdater> instance = make(Environment{});
  return instance;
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

void TolvarinMacUpdater::removeStagingFolder() const {
  if (const auto folder = stagingFolder()) environment_.fileManager->removeItem(folder->string());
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
  busy_.store(true, std::memory_order_release);
  const auto feed = platform::URL::fromString(environment_.feed);
  if (!feed) return clearBusy();
  const platform::URLRequest request(*feed, platform::URLRequest::CachePolicy::reloadIgnoringLocalCacheData,
                                     kManifestTimeout);
  environment_.session
      ->dataTaskWithRequest(
          request, [protectedThis = shared_from_this()](
                       std::optional<std::string> body, std::shared_ptr<platform::URLResponse> response,
                       std::optional<platform::URLError>) { protectedThis->manifestCompleted(body, response); })
      ->resume();
}

// --- manifest and download ---

void TolvarinMacUpdater::manifestCompleted(const std::optional<std::string>& body,
                                           const std::shared_ptr<platform::URLResponse>& response) {
  if (!body || !response) return clearBusy();
  const auto http = std::dynamic_pointer_cast<platform::HTTPURLResponse>(response);
  if (!http || http->statusCode() != 200) return clearBusy();
  const nlohmann::json manifest = nlohmann::json::parse(*body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return clearBusy();
  const auto build = manifestBuild(manifest);
  if (!build) return clearBusy();
  if (current() >= *build) return clearBusy();

  const auto urlValue = manifest.find("url");
  if (urlValue == manifest.end() || !urlValue->is_string()) return clearBusy();
  const auto url = platform::URL::fromString(urlValue->get_ref<const std::string&>());
  if (!url || url->scheme() != "https") return clearBusy();

  const auto shaValue = manifest.find("sha256");
  if (shaValue == manifest.end() || !shaValue->is_string()) return clearBusy();
  std::string sha256 = shaValue->get<std::string>();

  environment_.session
      ->downloadTaskWithURL(*url,
                            [protectedThis = shared_from_this(), sha256 = std::move(sha256), build = *build](
                                std::optional<platform::URL> location, std::shared_ptr<platform::URLResponse> response,
                                std::optional<platform::URLError>) {
                              std::optional<std::filesystem::path> file;
                              if (location && location->isFileURL()) file = location->path();
                              protectedThis->downloadCompleted(file, response, sha256, build);
                            })
      ->resume();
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
  fm.createDirectory(folder->string(), true);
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
  fm.writeAtomically((*folder / "build").string(), std::to_string(build));
}

// --- swap ---

bool TolvarinMacUpdater::swap(bool relaunch) {
  const auto folder = stagingFolder();
  const auto stagedPath = staged();
  if (!folder || !stagedPath) return false;
  const std::string script = swapScript(environment_.processIdentifier(), applicationPath(), stagedPath->string(),
                                        folder->string(), openPath(), relaunch);
  return spawn(environment_.shell, {"-c", script}, false) == 0;
}
