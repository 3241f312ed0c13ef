// A downloaded archive unpacked by ditto into a temporary folder.
#include <cstddef>
#include <cstdint>
#include "fuzz/support/ScratchFile.h"
#include "tools/ditto/ZipExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto archive = fuzz::writeInput(data, size, "archive.zip");
  (void)tools::ZipExtractor::extract(archive, fuzz::emptyFolder("unpacked") / "out");
  return 0;
}
