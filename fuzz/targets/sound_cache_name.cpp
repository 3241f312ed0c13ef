// Sound URL text from a script, and the name its cached copy takes in the
// cache folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundCacheName.h"
#include "platform/foundation/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto url = platform::URL::fromString(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url) return 0;
  const auto name = TolvarinSoundCacheName::forURL(*url);
  if (!name) return 0;
  // The copy is one file directly inside the cache folder, under that name.
  static const auto folder = platform::URL::fileURLWithPath("/caches/sounds", true);
  const auto file = folder.appendingPathComponent(*name);
  if (file.path() != "/caches/sounds/" + *name || file.lastPathComponent() != *name) std::abort();
  return 0;
}
