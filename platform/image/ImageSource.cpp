#include "platform/image/ImageSource.h"

#include <sys/stat.h>

#include <string_view>

#include "platform/image/ImagePixels.h"

namespace platform {

std::optional<ImageSource> ImageSource::createWithURL(const URL& url, ImageSourceOptions) {
  if (!url.isFileURL()) return std::nullopt;
  std::string path = url.path();
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  ensureVipsStarted();
  // Sniffs the file's first bytes; no pixels are read.
  const char* loader = vips_foreign_find_load(path.c_str());
  if (!loader) {
    vips_error_clear();
    return std::nullopt;
  }
  // Some loaders read numbers, not pictures, and claim files by their name
  // alone (a ".csv" or ".mat" file, libvips' own format): those are no image.
  static constexpr std::string_view kNotPictures[] = {
      "VipsForeignLoadCsv",  "VipsForeignLoadMatrix",  "VipsForeignLoadMat",  "VipsForeignLoadVips",
      "VipsForeignLoadFits", "VipsForeignLoadAnalyze", "VipsForeignLoadNifti"};
  const std::string_view name(loader);
  for (auto prefix : kNotPictures) {
    if (name.starts_with(prefix)) return std::nullopt;
  }
  return ImageSource(std::move(path));
}

std::optional<Image> ImageSource::createThumbnailAtIndex(size_t index, const ThumbnailOptions& options) const {
  if (index >= count()) return std::nullopt;
  ensureVipsStarted();
  try {
    // vips "thumbnail" always decodes from the main image, shrinking on load.
    int side = options.maxPixelSize.value_or(VIPS_MAX_COORD);
    if (side <= 0) return std::nullopt;
    auto thumbnail = vips::VImage::thumbnail(path_.c_str(), side,
                                             vips::VImage::option()
                                                 ->set("height", side)
                                                 ->set("size", VIPS_SIZE_DOWN)
                                                 ->set("no_rotate", !options.createThumbnailWithTransform)
                                                 ->set("fail_on", VIPS_FAIL_ON_ERROR));
    // A picture with an embedded colour profile (a wide-gamut phone photo,
    // say) is converted to sRGB through it; the profile itself is not kept.
    // Pictures without one are taken as sRGB already: converting them
    // through a stand-in profile would shift saturated colours.
    if (thumbnail.get_typeof(VIPS_META_ICC_NAME) != 0) thumbnail = thumbnail.icc_transform("srgb");
    // Grey, 16-bit and CMYK pictures become 8-bit sRGB (alpha kept).
    if (thumbnail.interpretation() != VIPS_INTERPRETATION_sRGB)
      thumbnail = thumbnail.colourspace(VIPS_INTERPRETATION_sRGB);
    if (thumbnail.format() != VIPS_FORMAT_UCHAR) thumbnail = thumbnail.cast(VIPS_FORMAT_UCHAR);
    // Decoding now also surfaces a broken file here rather than later.
    thumbnail = thumbnail.copy_memory();
    return Image(std::make_shared<const Image::Pixels>(Image::Pixels{thumbnail}));
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace platform
