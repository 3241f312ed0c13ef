// A picture file read into a thumbnail.
#include <cstddef>
#include <cstdint>
#include "fuzz/support/ScratchFile.h"
#include "platform/image/ImageSource.h"

// The input goes to the scratch file "picture", replaced on each run, because the image source
// opens a file URL. Only a source that opens gets its first image thumbnailed, capped at 64
// pixels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fuzz::writeInput(data, size, "picture");
  if (const auto source = platform::ImageSource::createWithURL(platform::URL::fileURLWithPath(path.string()))) {
    platform::ThumbnailOptions options;
    options.maxPixelSize = 64;
    (void)source->createThumbnailAtIndex(0, options);
  }
  return 0;
}
