/*
 * Records fill and image steps in pixel coordinates while the drawing callback runs, then has the
 * shared picture reader render and encode them as JPEG in one pass. jpegData sizes the canvas from
 * the point size times the scale and hands a context to the callback. The context turns each
 * rectangle into a clipped pixel step and drops steps that would cover no pixels.
 */
#include "platform/image/GraphicsImageRenderer.h"

#include <algorithm>
#include <cmath>

#include "platform/image/ImagePixels.h"
#include "platform/image/PictureReader.h"

namespace platform {

// What the drawing callback drew, in pixels: the picture reader renders it
// in one pass when the bytes are asked for.
struct GraphicsImageRendererContext::Canvas {
  PictureReader::Canvas steps;
  double scale;
};

namespace {

using Step = PictureReader::DrawStep;

// The pixel rectangle of rect on a canvas of width by height, clipped.
Step pixelStep(Step::Kind kind, Rect rect, double scale, int width, int height) {
  // Each edge is rounded on its own, so at scale 1 a rect at x 0.3 with width 0.3 gives left 0 and
  // right 1, one pixel wide. Clamping keeps every edge on the canvas, so a rect wholly outside it
  // comes out zero wide.
  int left = std::clamp(static_cast<int>(std::lround(rect.origin.x * scale)), 0, width);
  int top = std::clamp(static_cast<int>(std::lround(rect.origin.y * scale)), 0, height);
  int right = std::clamp(static_cast<int>(std::lround((rect.origin.x + rect.size.width) * scale)), 0, width);
  int bottom = std::clamp(static_cast<int>(std::lround((rect.origin.y + rect.size.height) * scale)), 0, height);
  Step step;
  step.kind = kind;
  step.left = left;
  step.top = top;
  step.width = right - left;
  step.height = bottom - top;
  return step;
}

}  // namespace

void GraphicsImageRendererContext::fillRect(Rect rect) {
  auto& steps = canvas_.steps;
  auto step = pixelStep(Step::Kind::fill, rect, canvas_.scale, steps.width, steps.height);
  // Rects with zero or negative size, or lying outside the canvas, add no step.
  if (step.width <= 0 || step.height <= 0) return;
  // Components from 0 to 1 become bytes: 0.5 gives round(127.5), which is 128.
  step.rgba[0] = std::round(fill_.red() * 255);
  step.rgba[1] = std::round(fill_.green() * 255);
  step.rgba[2] = std::round(fill_.blue() * 255);
  step.rgba[3] = std::round(fill_.alpha() * 255);
  steps.steps.push_back(std::move(step));
}

void GraphicsImageRendererContext::drawImage(const Image& image, Rect rect) {
  auto& steps = canvas_.steps;
  auto step = pixelStep(Step::Kind::draw, rect, canvas_.scale, steps.width, steps.height);
  if (step.width <= 0 || step.height <= 0 || image.width() <= 0 || image.height() <= 0) return;
  // The step keeps only the image's picture handle, which the reader draws when it renders.
  step.picture = image.pixels().picture.handle;
  steps.steps.push_back(std::move(step));
}

GraphicsImageRenderer::GraphicsImageRenderer(Size size, GraphicsImageRendererFormat format)
    : size_(size), format_(format) {}

std::optional<std::string> GraphicsImageRenderer::jpegData(
    double compressionQuality, const std::function<void(GraphicsImageRendererContext&)>& actions) const {
  double scale = format_.scale > 0 ? format_.scale : 1.0;
  double w = std::ceil(size_.width * scale), h = std::ceil(size_.height * scale);
  // Sizes round up, so 100.2 points at scale 2 become 201 pixels. The negated test also rejects
  // NaN.
  if (!(w >= 1 && h >= 1) || w > kLargestSide || h > kLargestSide) return std::nullopt;
  auto* reader = PictureReader::shared();
  if (!reader) return std::nullopt;
  GraphicsImageRendererContext::Canvas canvas{{}, scale};
  canvas.steps.width = static_cast<int>(w);
  canvas.steps.height = static_cast<int>(h);
  // An opaque bitmap starts black, a transparent one clear.
  canvas.steps.opaque = format_.opaque;
  GraphicsImageRendererContext context(canvas);
  if (actions) actions(context);
  // A quality of 0.85 becomes 85. 0 is raised to 1, and anything above 1 is capped at 100.
  int quality = std::clamp(static_cast<int>(std::lround(compressionQuality * 100)), 1, 100);
  return reader->jpeg(canvas.steps, quality);
}

}  // namespace platform
