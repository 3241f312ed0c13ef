#include "platform/image/ImageSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/image/ImagePixels.h"

namespace platform {

std::optional<ImageSource> ImageSource::createWithURL(const URL& url, ImageSourceOptions options) {
  if (!url.isFileURL()) return std::nullopt;
  std::string path = url.path();
  if (path.empty()) return std::nullopt;
  // Opened once, by descriptor: the name is never parsed, and the size and
  // format are known before anything is read beyond the first bytes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info;
  PictureReader::Source source;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (auto* reader = PictureReader::shared()) source = reader->open(fd, std::move(options.stop));
  }
  ::close(fd);
  if (!source) return std::nullopt;
  return ImageSource(std::move(source));
}

std::optional<Image> ImageSource::createThumbnailAtIndex(size_t index, const ThumbnailOptions& options) const {
  if (index >= count()) return std::nullopt;
  auto* reader = PictureReader::shared();
  if (!reader) return std::nullopt;
  // Always decoded from the picture itself (never from a preview stored in
  // the file), shrinking on load where the format allows.
  int side = options.maxPixelSize.value_or(kNoSideLimit);
  if (side <= 0) return std::nullopt;
  auto picture = reader->thumbnail(source_, side, options.createThumbnailWithTransform);
  if (!picture) return std::nullopt;
  return Image(std::make_shared<const Image::Pixels>(Image::Pixels{std::move(*picture)}));
}

}  // namespace platform
