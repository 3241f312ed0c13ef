#pragma once

// "TolvarinWidgets": two opaque text files in the container of the app group
// named by the main bundle's Info.plist key "TolvarinWidgetGroup", shared with
// the application's home-screen widgets:
//
//   "isAvailable"  true when the group's container can be found (the files
//                  need not exist yet)
//   "write"        replaces "widgets.json" with the text, then asks for all
//                  widget timelines to be reloaded; false on any failure
//   "setTicks"     replaces "widget-ticks.json" with the text (no reload)
//   "ticks"        the text of "widget-ticks.json"; "" when it is missing,
//                  unreadable or not UTF-8
//
// Texts are passed through byte for byte as UTF-8; nothing the script passes
// becomes part of a path. Writes are atomic (readers see the old file or the
// new, never a part). The configuration and the container are looked up
// anew on every call. The timelines are also reloaded whenever the system
// time zone changes (while the module lives) and whenever the application
// becomes active.
//
// Thread rules: "isAvailable" on the script thread; "write", "ticks" and
// "setTicks" on the module host's queue; the hooks on the script thread. The
// only field, the time-zone observer, is touched by the create and destroy
// hooks alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/modules/ModuleBase.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"

class TolvarinWidgetsModule final : public host::ModuleBase {
 public:
  using host::ModuleBase::ModuleBase;

  host::ModuleDefinition definition() override;

  // The write options of both files: atomic (0x1) and the protection class
  // complete-until-first-user-authentication (0x40000000). Here that class
  // means the file is kept to its owner: mode 0600.
  static constexpr uint64_t kWriteOptions = 0x40000001;

  // True when bytes are well-formed UTF-8 (no overlong forms, surrogates or
  // values past U+10FFFF). Any thread.
  static bool isUTF8(std::string_view bytes);

 private:
  // The URL of name in the app group's container, or none. Any thread.
  static std::optional<platform::URL> file(const std::string& name);
  // Asks for all widget timelines to be reloaded. Any thread.
  static void reload();
  // Writes text to the named file with kWriteOptions; false on any failure.
  static bool store(const std::string& name, const std::string& text);

  void create();
  void destroy();
  static bool isAvailable();
  static bool write(const std::string& text);
  static std::string ticks();
  static bool setTicks(const std::string& text);

  platform::NotificationCenter::Token zoneWatch_;
};
