#pragma once

// What an Image holds: a picture of the picture reader; for the image
// layer's own classes.

#include "platform/image/Image.h"
#include "platform/image/PictureReader.h"

namespace platform {

struct Image::Pixels {
  PictureReader::Picture picture;
};

}  // namespace platform
