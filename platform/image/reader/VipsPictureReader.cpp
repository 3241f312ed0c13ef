// The picture reader over libvips. Pictures are read from the caller's file
// descriptor through a source whose reads stop as soon as the caller asks,
// never by file name (libvips reads a trailing "[...]" in a name as load
// options). One pipeline per picture: load (shrinking on load where the
// format allows), reduce, convert to sRGB, rotate upright, and at encoding
// flatten only pictures that have alpha.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vips/vips8>

#include "platform/image/PictureReader.h"

namespace platform {
namespace {

using vips::VImage;

// The caller's file, read through libvips' custom source.
struct OpenedSource {
  int fd = -1;
  PictureStop stop;
  VipsSourceCustom* custom = nullptr;
  std::string loader;     // the loader class picked from the first bytes
  std::string operation;  // and its operation's name
  // While the format and header are read, at most this many bytes: a header
  // is never this long, and a huge file that is no picture (or whose first
  // bytes only look like one) is then answered at once. -1: no limit, while
  // pixels are decoded.
  std::atomic<int64_t> headerBytesLeft{-1};

  ~OpenedSource() {
    // Images made from the source may outlive this object by a moment:
    // their source then reads nothing rather than through a dangling pointer.
    if (custom) {
      g_signal_handlers_disconnect_by_data(custom, this);
      g_object_unref(custom);
    }
    if (fd >= 0) ::close(fd);
  }
  bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
  bool isLoader(std::string_view prefix) const { return std::string_view(loader).starts_with(prefix); }

  // Loads lazily with the loader found when the file was opened: only the
  // header is read here.
  VImage load(vips::VOption* options) const {
    g_object_ref(custom);
    vips::VSource source(VIPS_SOURCE(custom));
    VImage out;
    VImage::call(operation.c_str(), options->set("source", source)->set("out", &out));
    return out;
  }

  static gint64 read(VipsSourceCustom*, void* buffer, gint64 length, OpenedSource* self) {
    if (self->stopped()) return -1;
    int64_t left = self->headerBytesLeft.load(std::memory_order_relaxed);
    if (left == 0) return 0;
    if (left > 0) length = std::min<gint64>(length, left);
    for (;;) {
      ssize_t n = ::read(self->fd, buffer, static_cast<size_t>(length));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && left > 0) self->headerBytesLeft.store(left - n, std::memory_order_relaxed);
      return n;
    }
  }
  static gint64 seek(VipsSourceCustom*, gint64 offset, int whence, OpenedSource* self) {
    if (self->stopped()) return -1;
    return ::lseek(self->fd, offset, whence);
  }
};

// What a Picture handle holds: the file and the lazy image that reads from
// it (released first).
struct PictureImage {
  std::shared_ptr<OpenedSource> source;
  VImage image;
};

// Some loaders read numbers, not pictures (a ".csv" or ".mat" file,
// libvips' own format): those are no picture.
bool isPictureLoader(std::string_view name) {
  static constexpr std::string_view kNotPictures[] = {
      "VipsForeignLoadCsv",  "VipsForeignLoadMatrix",  "VipsForeignLoadMat",  "VipsForeignLoadVips",
      "VipsForeignLoadFits", "VipsForeignLoadAnalyze", "VipsForeignLoadNifti"};
  for (auto prefix : kNotPictures) {
    if (name.starts_with(prefix)) return false;
  }
  return true;
}

double pixelsAfterShrink(int width, int height, int shrink) {
  return std::ceil(static_cast<double>(width) / shrink) * std::ceil(static_cast<double>(height) / shrink);
}

// Like libvips' own search, in its order of priority, but over picture
// loaders only.
void* findPictureLoader(VipsForeignLoadClass* loader, VipsSourceCustom* custom, void*) {
  auto* object = VIPS_OBJECT_CLASS(loader);
  if (!object->nickname || !std::string_view(object->nickname).ends_with("_source")) return nullptr;
  if (!isPictureLoader(G_OBJECT_CLASS_NAME(loader)) || !loader->is_a_source) return nullptr;
  auto* source = VIPS_SOURCE(custom);
  // A tester may have read rather than sniffed: start each at the beginning.
  (void)vips_source_rewind(source);
  return loader->is_a_source(source) ? loader : nullptr;
}

// JPEG's shrink-on-load is a box filter: like libvips' own thumbnailer,
// shrink to at least twice the target and let the resize do the rest.
int jpegShrink(double factor) {
  if (factor >= 16) return 8;
  if (factor >= 8) return 4;
  if (factor >= 4) return 2;
  return 1;
}

// The first page or frame, decoded only as far as the pipeline asks,
// failing on any decoding error.
vips::VOption* loadOptions(const OpenedSource& source) {
  auto* options = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
  // The picture itself, never a thumbnail stored beside it.
  if (source.isLoader("VipsForeignLoadHeif")) options->set("thumbnail", false);
  return options;
}

VImage toSrgb(VImage image) {
  bool cmyk = image.interpretation() == VIPS_INTERPRETATION_CMYK && image.bands() >= 4;
  bool profiled = image.get_typeof(VIPS_META_ICC_NAME) != 0;
  if (cmyk || profiled) {
    // Through the profile the file carries; CMYK without one through a
    // generic press profile. Pictures without a profile are taken as sRGB
    // already: converting them through a stand-in would shift saturated
    // colours.
    auto* options = VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_PERCEPTUAL);
    if (cmyk) options->set("input_profile", "cmyk");
    image = image.icc_transform("srgb", options);
    // The source profile no longer describes these pixels.
    image = image.copy();
    image.remove(VIPS_META_ICC_NAME);
  }
  // Grey, 16-bit, Lab and the like become 8-bit sRGB (alpha kept).
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  return image;
}

// Scales to exactly width x height; alpha is premultiplied meanwhile so that
// transparent pixels lend no colour to their neighbours.
VImage resizeTo(VImage image, int width, int height) {
  if (image.width() == width && image.height() == height) return image;
  double hscale = static_cast<double>(width) / image.width();
  double vscale = static_cast<double>(height) / image.height();
  if (!image.has_alpha()) return image.resize(hscale, VImage::option()->set("vscale", vscale));
  auto format = image.format();
  return image.premultiply()
      .resize(hscale, VImage::option()->set("vscale", vscale))
      .unpremultiply()
      .cast(format);
}

VImage solid(int width, int height, std::vector<double> ink) {
  return VImage::black(width, height, VImage::option()->set("bands", static_cast<int>(ink.size())))
      .new_from_image(ink)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage withAlpha(VImage image) {
  if (!image.has_alpha()) image = image.bandjoin_const({255});
  return image;
}

const PictureImage& pictureOf(const std::shared_ptr<void>& handle) {
  return *static_cast<const PictureImage*>(handle.get());
}

class VipsPictureReader final : public PictureReader {
 public:
  static constexpr int64_t kHeaderBytes = 64 << 20;


  VipsPictureReader() {
    // The program logs nothing of its own, and neither do its libraries:
    // failures are answered in band.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                          G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    started_ = VIPS_INIT("tolvarin") == 0;
    // The program converts one picture at a time; one thread keeps memory
    // and start-up small. No cache of operations: each picture is read once.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
  }

  Source open(int fd, PictureStop stop) override {
    if (!started_ || fd < 0) return nullptr;
    auto source = std::make_shared<OpenedSource>();
    source->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (source->fd < 0) return nullptr;
    // Reads start at the beginning, wherever the caller's offset is.
    if (::lseek(source->fd, 0, SEEK_SET) != 0) return nullptr;
    source->stop = std::move(stop);
    source->custom = vips_source_custom_new();
    g_signal_connect(source->custom, "read", G_CALLBACK(OpenedSource::read), source.get());
    g_signal_connect(source->custom, "seek", G_CALLBACK(OpenedSource::seek), source.get());
    // The format from the first bytes (and for TIFF, its directory). Loaders
    // that read numbers rather than pictures are not asked: their sniffing
    // reads up to a line end, which a huge file of zeros never has.
    source->headerBytesLeft = kHeaderBytes;
    auto* found = vips_foreign_map("VipsForeignLoad", reinterpret_cast<VipsSListMap2Fn>(findPictureLoader),
                                   source->custom, nullptr);
    const char* loader = found ? G_OBJECT_CLASS_NAME(found) : nullptr;
    if (!loader) {
      vips_error_clear();
      return nullptr;
    }
    source->loader = loader;
    source->operation = VIPS_OBJECT_CLASS(found)->nickname;
    return source;
  }

  std::optional<Picture> thumbnail(const Source& handle, int maxSide, bool upright) override {
    auto source = std::static_pointer_cast<OpenedSource>(handle);
    if (!source || maxSide <= 0) return std::nullopt;
    try {
      // The header tells the size before anything is decoded.
      source->headerBytesLeft = kHeaderBytes;
      VImage image = source->load(loadOptions(*source));
      const int width = image.width(), height = image.height();
      if (width <= 0 || height <= 0) return std::nullopt;
      const int longest = std::max(width, height);
      const int target = std::min(maxSide, longest);
      int shrink = 1;
      if (source->isLoader("VipsForeignLoadJpeg")) {
        shrink = jpegShrink(static_cast<double>(longest) / target);
        // A picture too large to decode whole may still be read smaller.
        while (shrink < 8 && pixelsAfterShrink(width, height, shrink) > kPicturePixelBudget) shrink *= 2;
      }
      if (pixelsAfterShrink(width, height, shrink) > kPicturePixelBudget) return std::nullopt;
      if (shrink > 1) image = source->load(loadOptions(*source)->set("shrink", shrink));
      // WebP decodes straight to a smaller size (as libvips' own thumbnailer
      // does); the pixel budget above still applies to its full size.
      if (source->isLoader("VipsForeignLoadWebp") && target < longest)
        image = source->load(loadOptions(*source)->set("scale", static_cast<double>(target) / longest));
      // The header is read: from here on the pixels, as many as there are.
      source->headerBytesLeft = -1;

      // The longer side becomes target, the other keeps the proportions.
      int outWidth = target, outHeight = target;
      if (width >= height)
        outHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * target / width)));
      else
        outWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * target / height)));
      image = toSrgb(resizeTo(image, outWidth, outHeight));

      if (upright) {
        int orientation = image.get_typeof(VIPS_META_ORIENTATION) ? image.get_int(VIPS_META_ORIENTATION) : 1;
        // Turning needs the (already small) picture whole: read in order,
        // then turn.
        if (orientation > 1 && orientation <= 8) image = image.copy_memory().autorot();
      }
      Picture picture;
      picture.width = image.width();
      picture.height = image.height();
      picture.hasAlpha = image.has_alpha();
      picture.handle = std::make_shared<PictureImage>(PictureImage{source, image});
      return picture;
    } catch (const vips::VError&) {
      vips_error_clear();
      return std::nullopt;
    }
  }

  std::optional<std::string> jpeg(const Canvas& canvas, int quality) override {
    if (canvas.width <= 0 || canvas.height <= 0) return std::nullopt;
    if (canvas.width > VIPS_MAX_COORD || canvas.height > VIPS_MAX_COORD) return std::nullopt;
    try {
      VImage flat = draw(canvas);
      for (const auto& step : canvas.steps) {
        if (step.picture && pictureOf(step.picture).source->stopped()) return std::nullopt;
      }
      void* buffer = nullptr;
      size_t length = 0;
      flat.write_to_buffer(".jpg", &buffer, &length,
                           VImage::option()->set("Q", std::clamp(quality, 1, 100))->set("strip", true));
      std::string bytes(static_cast<const char*>(buffer), length);
      g_free(buffer);
      return bytes;
    } catch (const vips::VError&) {
      vips_error_clear();
      return std::nullopt;
    }
  }

 private:
  // The canvas as one lazy 3-band picture (JPEG has no alpha: what is still
  // transparent comes out black).
  static VImage draw(const Canvas& canvas) {
    const int w = canvas.width, h = canvas.height;
    auto covers = [&](const DrawStep& s) { return s.left == 0 && s.top == 0 && s.width == w && s.height == h; };

    // The common case: an opaque fill of the whole canvas, then at most
    // one picture over all of it. The fill is only the background the
    // picture's alpha is flattened on; an opaque picture is encoded as is.
    size_t first = 0;
    std::vector<double> background = {0, 0, 0};
    for (size_t i = 0; i < canvas.steps.size(); ++i) {
      const auto& s = canvas.steps[i];
      if (s.kind == DrawStep::Kind::fill && covers(s) && s.rgba[3] >= 255) {
        first = i + 1;
        background = {s.rgba[0], s.rgba[1], s.rgba[2]};
      }
    }
    const size_t rest = canvas.steps.size() - first;
    if (rest == 0) return solid(w, h, background);
    if (rest == 1) {
      const auto& s = canvas.steps[first];
      if (s.kind == DrawStep::Kind::draw && covers(s) && s.picture) {
        VImage picture = resizeTo(pictureOf(s.picture).image, w, h);
        if (picture.bands() < 3) picture = picture.colourspace(VIPS_INTERPRETATION_sRGB);
        if (!picture.has_alpha()) return picture;
        return picture.flatten(VImage::option()->set("background", background)).cast(VIPS_FORMAT_UCHAR);
      }
    }

    // Anything else: compose on a full canvas.
    VImage image = solid(w, h, {0, 0, 0, canvas.opaque ? 255.0 : 0.0});
    for (const auto& s : canvas.steps) {
      if (s.width <= 0 || s.height <= 0) continue;
      if (s.kind == DrawStep::Kind::fill) {
        // Filling replaces what is there, as a fill with a copy blend does.
        image = image.insert(solid(s.width, s.height, {s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]}), s.left, s.top);
        continue;
      }
      if (!s.picture) continue;
      VImage picture = pictureOf(s.picture).image;
      if (picture.bands() < 3) picture = picture.colourspace(VIPS_INTERPRETATION_sRGB);
      picture = resizeTo(withAlpha(picture), s.width, s.height);
      auto under = image.extract_area(s.left, s.top, s.width, s.height);
      image = image.insert(under.composite2(picture, VIPS_BLEND_MODE_OVER).cast(VIPS_FORMAT_UCHAR), s.left, s.top);
    }
    return image.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0}))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }

  bool started_ = false;
};

}  // namespace
}  // namespace platform

extern "C" __attribute__((visibility("default"))) platform::PictureReader* tolvarin_picture_reader() {
  static auto* reader = new platform::VipsPictureReader();  // lives as long as the process
  return reader;
}
