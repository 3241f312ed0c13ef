// A build number as a manifest or an Info.plist states it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)TolvarinMacUpdater::parseBuildNumber(TolvarinMacUpdater::trimWhitespaceAndNewlines(text));
  return 0;
}
