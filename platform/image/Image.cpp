/*
 * Answers an Image's size and alpha from the fields of the reader's picture its shared pixels
 * hold.
 */
#include "platform/image/Image.h"

#include "platform/image/ImagePixels.h"

namespace platform {

// Plain field reads: asking for the size or alpha decodes nothing.
int Image::width() const { return pixels_->picture.width; }
int Image::height() const { return pixels_->picture.height; }
bool Image::hasAlpha() const { return pixels_->picture.hasAlpha; }

}  // namespace platform
