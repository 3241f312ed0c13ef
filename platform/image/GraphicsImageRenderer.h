#pragma once

// Draws into a bitmap of a fixed size and encodes the result as JPEG. The
// drawing callback receives a context with the operations callers need:
// fill a rectangle with the fill colour, draw an image into a rectangle
// (composited over what is there, so transparent parts show what lies
// beneath). An opaque format starts black and encodes without alpha.
// Drawing is recorded and rendered in one pass when the bytes are asked
// for: a picture drawn over a full opaque fill is only flattened on that
// colour when it has alpha, and encoded as it is when it has none.
//
//   GraphicsImageRendererFormat format;
//   format.scale = 1.0;
//   format.opaque = true;
//   GraphicsImageRenderer renderer({w, h}, format);
//   auto jpeg = renderer.jpegData(0.85, [&](GraphicsImageRendererContext& context) {
//     context.setFillColor(Color::white());
//     context.fillRect(Rect::make(0, 0, w, h));
//     context.drawImage(image, Rect::make(0, 0, w, h));
//   });
//
// Thread rules: any thread; an instance on one thread at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/image/Image.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform {

enum class GraphicsImageRendererFormatRange { Unspecified = -1, Automatic = 0, Extended = 1, Standard = 2 };

struct GraphicsImageRendererFormat {
  double scale = 1.0;  // pixels per point
  bool opaque = false;
  GraphicsImageRendererFormatRange preferredRange = GraphicsImageRendererFormatRange::Automatic;
};

class GraphicsImageRendererContext {
 public:
  void setFillColor(Color color) { fill_ = color; }
  void fillRect(Rect rect);
  void drawImage(const Image& image, Rect rect);

 private:
  friend class GraphicsImageRenderer;
  struct Canvas;
  explicit GraphicsImageRendererContext(Canvas& canvas) : canvas_(canvas) {}
  Canvas& canvas_;
  Color fill_ = Color::black();
};

class GraphicsImageRenderer {
 public:
  GraphicsImageRenderer(Size size, GraphicsImageRendererFormat format);

  // The JPEG bytes of what actions draws; quality from 0 (smallest) to 1
  // (best). None when the size is empty or encoding fails.
  std::optional<std::string> jpegData(double compressionQuality,
                                      const std::function<void(GraphicsImageRendererContext&)>& actions) const;

 private:
  static constexpr double kLargestSide = 10000000;
  Size size_;
  GraphicsImageRendererFormat format_;
};

}  // namespace platform
