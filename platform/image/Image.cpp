#include "platform/image/Image.h"

#include <mutex>

#include "platform/image/ImagePixels.h"

namespace platform {

int Image::width() const { return pixels_->image.width(); }
int Image::height() const { return pixels_->image.height(); }
bool Image::hasAlpha() const { return pixels_->image.has_alpha(); }

void ensureVipsStarted() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The program runs no image work in parallel that needs libvips' own
    // worker pool; one thread keeps memory and start-up small.
    VIPS_INIT("tolvarin");
    vips_concurrency_set(1);
    // No disc cache of operations: each picture is decoded once.
    vips_cache_set_max(0);
  });
}

}  // namespace platform
