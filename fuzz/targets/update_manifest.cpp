// The update manifest's JSON body as the feed serves it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/mobile/ios/Tolvarin/TolvarinUpdateManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto manifest =
      TolvarinUpdateManifest::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest) return 0;
  (void)manifest->build();
  (void)manifest->sha256();
  // Only an https archive may ever be offered for download.
  if (const auto& url = manifest->archiveURL(); url && url->scheme() != "https") std::abort();
  return 0;
}
