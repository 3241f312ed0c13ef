/*
 * Keeps two text files in an app-group container and asks the widgets to refresh. Every call finds
 * the container through file(), which reads the group name from the main bundle anew each time.
 * store() then checks the text as UTF-8 and writes it atomically with owner-only permissions.
 * "write" reloads all timelines only after a successful store. The create hook clears leftover
 * temporary files beside the files and installs a time-zone observer that reloads timelines; the
 * destroy hook removes that observer.
 */
#include "apps/mobile/modules/tolvarin-widgets/ios/TolvarinWidgetsModule.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TemporaryItems.h"
#include "platform/widgets/TimeZoneWatch.h"
#include "platform/widgets/WidgetCenter.h"

namespace {

// Info.plist key whose string value names the app group; a missing or empty value makes every file
// lookup fail.
constexpr const char* kGroupKey = "TolvarinWidgetGroup";
constexpr const char* kWidgetsFile = "widgets.json";
constexpr const char* kTicksFile = "widget-ticks.json";

// Bits that store() checks against kWriteOptions at compile time only; the write itself is asked
// for atomically with mode 0600.
constexpr uint64_t kAtomicWrite = 0x1;
constexpr uint64_t kCompleteUntilFirstUserAuthentication = 0x40000000;

}  // namespace

host::ModuleDefinition TolvarinWidgetsModule::definition() {
  return host::ModuleDefinition()
      .name("TolvarinWidgets")
      .onCreate([this] { create(); })
      .onDestroy([this] { destroy(); })
      .onAppBecomesActive([] { reload(); })
      .function("isAvailable", [] { return isAvailable(); })
      .asyncFunction("write", [](const std::string& text, host::Promise promise) { promise.resolve(write(text)); })
      .asyncFunction("ticks", [](host::Promise promise) { promise.resolve(ticks()); })
      .asyncFunction("setTicks",
                     [](const std::string& text, host::Promise promise) { promise.resolve(setTicks(text)); });
}

// Returns none when the key is absent, is not a string, or is empty, or when the system finds no
// container for that group. The file itself need not exist.
std::optional<platform::URL> TolvarinWidgetsModule::file(const std::string& name) {
  auto value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey(kGroupKey);
  if (!value) return std::nullopt;
  auto group = value->stringValue();
  if (!group || group->empty()) return std::nullopt;
  auto container = platform::FileManager::defaultManager()->containerURLForSecurityApplicationGroupIdentifier(*group);
  if (!container) return std::nullopt;
  return container->appendingPathComponent(name);
}

void TolvarinWidgetsModule::reload() { platform::WidgetCenter::shared().reloadAllTimelines(); }

// Fails before touching the disk when the container is missing or the text is not valid UTF-8, so
// a rejected text never replaces the old file.
bool TolvarinWidgetsModule::store(const std::string& name, const std::string& text) {
  auto url = file(name);
  if (!url) return false;
  if (!isUTF8(text)) return false;
  static_assert((kWriteOptions & kAtomicWrite) != 0, "both files are replaced in one step");
  static_assert((kWriteOptions & kCompleteUntilFirstUserAuthentication) != 0);
  return platform::FileManager::defaultManager()->writeAtomically(url->path(), text, mode_t{0600});
}

void TolvarinWidgetsModule::create() {
  // Files a crash left half written beside the two files: only those older
  // than this process that no live writer holds.
  if (auto widgets = file(kWidgetsFile)) {
    // Scans the container directory (the parent of the widgets file) for items with the hidden
    // temporary prefix.
    platform::TemporaryItems::removeStale(std::filesystem::path(widgets->path()).parent_path().string(),
                                          platform::TemporaryItems::kHiddenPrefix);
  }
  // The block holds nothing of the module: a reload does not depend on it.
  zoneWatch_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::SystemTimeZoneDidChangeNotification, nullptr, platform::MainQueue::mainShared(),
      [](const platform::Notification&) { reload(); });
}

void TolvarinWidgetsModule::destroy() {
  // Resetting after removal leaves the token empty, so a second destroy does nothing.
  if (zoneWatch_) platform::NotificationCenter::defaultCenter().removeObserver(zoneWatch_);
  zoneWatch_.reset();
}

bool TolvarinWidgetsModule::isAvailable() { return file(kWidgetsFile).has_value(); }

bool TolvarinWidgetsModule::write(const std::string& text) {
  if (!store(kWidgetsFile, text)) return false;
  reload();
  return true;
}

// An empty string stands for every failure, so the script cannot tell a missing file from an empty
// one.
std::string TolvarinWidgetsModule::ticks() {
  auto url = file(kTicksFile);
  if (!url) return "";
  auto bytes = platform::FileManager::defaultManager()->contentsAtPath(url->path());
  if (!bytes || !isUTF8(*bytes)) return "";
  return *bytes;
}

bool TolvarinWidgetsModule::setTicks(const std::string& text) { return store(kTicksFile, text); }

bool TolvarinWidgetsModule::isUTF8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t codePoint;
    // C0 and C1 could only encode values below 0x80, so leaving them out of this range rejects
    // two-byte overlong forms without a later check.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead (C0, C1) or past F4
    }
    // Rejects a sequence cut off by the end of the input, e.g. E2 82 as the last two bytes.
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below 0x800, so it is rejected as overlong.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000)) return false;  // overlong
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;                                  // surrogate
    // F4 90 80 80 decodes to 0x110000 and fails here; F4 is still allowed as a lead because F4 8F
    // BF BF gives U+10FFFF.
    if (codePoint > 0x10FFFF) return false;
    i += length;
  }
  return true;
}
