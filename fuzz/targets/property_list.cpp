// XML or binary property-list bytes (an Info.plist, a staged bundle's).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/PlistValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)platform::PlistValue::fromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
