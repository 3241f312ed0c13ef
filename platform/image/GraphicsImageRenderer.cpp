#include "platform/image/GraphicsImageRenderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/image/ImagePixels.h"

namespace platform {

// The bitmap being drawn: 8-bit sRGB with alpha, premultiplication left to
// libvips' composite.
struct GraphicsImageRendererContext::Canvas {
  vips::VImage image;
  double scale;
};

namespace {

// The pixel rectangle of rect on a canvas of width by height, clipped.
struct PixelRect {
  int left, top, width, height;
  bool empty() const { return width <= 0 || height <= 0; }
};

PixelRect pixelRect(Rect rect, double scale, int width, int height) {
  int left = std::clamp(static_cast<int>(std::lround(rect.origin.x * scale)), 0, width);
  int top = std::clamp(static_cast<int>(std::lround(rect.origin.y * scale)), 0, height);
  int right = std::clamp(static_cast<int>(std::lround((rect.origin.x + rect.size.width) * scale)), 0, width);
  int bottom = std::clamp(static_cast<int>(std::lround((rect.origin.y + rect.size.height) * scale)), 0, height);
  return {left, top, right - left, bottom - top};
}

vips::VImage withAlpha(vips::VImage image) {
  if (image.bands() < 3) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (!image.has_alpha()) image = image.bandjoin_const({255});
  return image;
}

}  // namespace

void GraphicsImageRendererContext::fillRect(Rect rect) {
  auto& canvas = canvas_.image;
  auto r = pixelRect(rect, canvas_.scale, canvas.width(), canvas.height());
  if (r.empty()) return;
  std::vector<double> ink = {std::round(fill_.red() * 255), std::round(fill_.green() * 255),
                             std::round(fill_.blue() * 255), std::round(fill_.alpha() * 255)};
  auto patch = vips::VImage::black(r.width, r.height, vips::VImage::option()->set("bands", 4))
                   .new_from_image(ink)
                   .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Filling replaces what is there, as a fill with a copy blend does.
  canvas = canvas.insert(patch.cast(VIPS_FORMAT_UCHAR), r.left, r.top);
}

void GraphicsImageRendererContext::drawImage(const Image& image, Rect rect) {
  auto& canvas = canvas_.image;
  auto r = pixelRect(rect, canvas_.scale, canvas.width(), canvas.height());
  if (r.empty() || image.width() <= 0 || image.height() <= 0) return;
  auto picture = withAlpha(image.pixels().image);
  if (picture.width() != r.width || picture.height() != r.height) {
    picture = picture.resize(static_cast<double>(r.width) / picture.width(),
                             vips::VImage::option()->set("vscale", static_cast<double>(r.height) / picture.height()));
  }
  auto under = canvas.extract_area(r.left, r.top, r.width, r.height);
  auto over = under.composite2(picture, VIPS_BLEND_MODE_OVER).cast(VIPS_FORMAT_UCHAR);
  canvas = canvas.insert(over, r.left, r.top);
}

GraphicsImageRenderer::GraphicsImageRenderer(Size size, GraphicsImageRendererFormat format)
    : size_(size), format_(format) {}

std::optional<std::string> GraphicsImageRenderer::jpegData(
    double compressionQuality, const std::function<void(GraphicsImageRendererContext&)>& actions) const {
  double scale = format_.scale > 0 ? format_.scale : 1.0;
  double w = std::ceil(size_.width * scale), h = std::ceil(size_.height * scale);
  if (!(w >= 1 && h >= 1) || w > VIPS_MAX_COORD || h > VIPS_MAX_COORD) return std::nullopt;
  ensureVipsStarted();
  try {
    // An opaque bitmap starts black, a transparent one clear.
    double alpha = format_.opaque ? 255 : 0;
    GraphicsImageRendererContext::Canvas canvas{
        vips::VImage::black(static_cast<int>(w), static_cast<int>(h), vips::VImage::option()->set("bands", 4))
            .new_from_image({0, 0, 0, alpha})
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .cast(VIPS_FORMAT_UCHAR),
        scale};
    GraphicsImageRendererContext context(canvas);
    if (actions) actions(context);
    // JPEG has no alpha: what is still transparent comes out black.
    auto flat = canvas.image.flatten(vips::VImage::option()->set("background", std::vector<double>{0, 0, 0}))
                    .cast(VIPS_FORMAT_UCHAR)
                    .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    int q = std::clamp(static_cast<int>(std::lround(compressionQuality * 100)), 1, 100);
    void* buffer = nullptr;
    size_t length = 0;
    flat.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", q)->set("strip", true));
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace platform
