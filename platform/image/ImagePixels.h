#pragma once

// The libvips image behind an Image; for the image layer's own sources.

#include <vips/vips8>

#include "platform/image/Image.h"

namespace platform {

struct Image::Pixels {
  vips::VImage image;
};

// Starts libvips once per process; any thread.
void ensureVipsStarted();

}  // namespace platform
