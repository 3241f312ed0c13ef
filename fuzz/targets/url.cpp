// URL text from a feed, a manifest or a script, and the file name a cached
// sound takes from it (its last path component).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto url = platform::URL::fromString(text)) {
    (void)url->path();
    (void)url->lastPathComponent();
    (void)url->appendingPathComponent("sounds");
  }
  (void)platform::URL::fileURLWithPath(text).lastPathComponent();
  return 0;
}
