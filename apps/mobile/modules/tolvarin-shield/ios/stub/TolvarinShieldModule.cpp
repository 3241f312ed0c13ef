/*
 * Registers the shield interface as "TolvarinShield" and answers every call from constants. Each
 * asynchronous function resolves its promise with a new object built by state(), except
 * "listApps", which resolves an empty list. The lambdas capture nothing, so no call reads or
 * changes anything in the module instance.
 */
#include "apps/mobile/modules/tolvarin-shield/ios/stub/TolvarinShieldModule.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ProcessInfo.h"

using host::Promise;
using host::StringMap;
using host::Value;

host::ModuleDefinition TolvarinShieldModule::definition() {
  // Each parameter list only has to match what the script passes: every value is dropped unread,
  // and no path rejects a promise.
  return host::ModuleDefinition()
      .name("TolvarinShield")
      .function("isAvailable", [] { return false; })
      .function("isMac", [] { return platform::ProcessInfo::processInfo()->isiOSAppOnMac(); })
      .asyncFunction("getState", [](Promise promise) { promise.resolve(state()); })
      .asyncFunction("requestPermission", [](std::optional<std::string>, Promise promise) { promise.resolve(state()); })
      .asyncFunction("pickApps",
                     [](std::string, std::optional<StringMap>, Promise promise) { promise.resolve(state()); })
      .asyncFunction("listApps", [](Promise promise) { promise.resolve(Value(std::vector<StringMap>{})); })
      .asyncFunction("setApps", [](std::vector<std::string>, Promise promise) { promise.resolve(state()); })
      .asyncFunction("setSchedules", [](std::string, Promise promise) { promise.resolve(state()); })
      .asyncFunction("setDone", [](std::string, Promise promise) { promise.resolve(state()); })
      .asyncFunction("setHeld", [](std::string, Promise promise) { promise.resolve(state()); })
      .asyncFunction("skip", [](std::string, int64_t, Promise promise) { promise.resolve(state()); })
      .asyncFunction("pause", [](std::optional<std::string>, Promise promise) { promise.resolve(state()); })
      .asyncFunction("setLanguage", [](std::optional<std::string>, Promise promise) { promise.resolve(state()); });
}

// Several fields carry JSON as strings, not structured values: "schedules" and "now" hold an empty
// array, "chosen" an empty object, and "progress" an object with empty "done" and "skipped" maps
// and an empty "held" list. A script that parses them therefore finds empty collections.
host::Object TolvarinShieldModule::state() {
  return host::Object{
      {"available", Value(false)},
      {"platform", Value("ios")},
      {"permission", Value("undetermined")},
      {"packages", Value(std::vector<std::string>{})},
      {"schedules", Value("[]")},
      {"progress", Value(R"({"done":{},"skipped":{},"held":[]})")},
      {"chosen", Value("{}")},
      {"now", Value("[]")},
      {"language", Value::null()},
      {"running", Value(false)},
      {"error", Value::null()},
  };
}
