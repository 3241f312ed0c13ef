#pragma once

// An image file opened for decoding: the file's format is known, nothing is
// decoded yet. Thumbnails are decoded from the full image at reduced size
// (shrink-on-load where the format allows), never from a preview stored in
// the file; of a file with several pages or resolutions, from the first
// page at full resolution. A picture whose decoding would exceed the pixel
// budget (kPicturePixelBudget, about 179 million pixels after any
// shrink-on-load) has no thumbnail: the header tells, before decoding.
//
// Thread rules: any thread; an instance on one thread at a time.

#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/image/Image.h"
#include "platform/image/PictureReader.h"

namespace platform {

struct ImageSourceOptions {
  // Whether decoded pixels may be kept for later requests. Nothing is kept
  // on this platform; the option is accepted for the callers' sake.
  bool shouldCache = true;
  // Set from any thread to stop reading this file: pictures made from it
  // then answer none when drawn. None: never stopped.
  PictureStop stop;
};

struct ThumbnailOptions {
  bool createThumbnailFromImageAlways = false;
  // Applies the orientation stored in the file (EXIF), so the result is upright.
  bool createThumbnailWithTransform = false;
  // Decodes the pixels now rather than on first use. Accepted for the
  // callers' sake: thumbnails on this platform are decoded in the same pass
  // that draws them, which costs the least.
  bool shouldCacheImmediately = false;
  // Longest side of the thumbnail in pixels; a smaller image keeps its size.
  // None: the image's own size.
  std::optional<int> maxPixelSize;
};

class ImageSource {
 public:
  // None when url is not a file URL, the file cannot be read, or its bytes
  // are no image format the decoder knows.
  static std::optional<ImageSource> createWithURL(const URL& url, ImageSourceOptions options = {});

  // The number of images in the file (1 for single-image formats).
  size_t count() const { return 1; }

  // None when index is out of range or the image does not decode.
  std::optional<Image> createThumbnailAtIndex(size_t index, const ThumbnailOptions& options) const;

 private:
  static constexpr int kNoSideLimit = 10000000;
  explicit ImageSource(PictureReader::Source source) : source_(std::move(source)) {}
  PictureReader::Source source_;
};

}  // namespace platform
