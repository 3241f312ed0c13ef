#pragma once

// A picture ready to draw: pixels in 8-bit sRGB, with or without an alpha
// band. Its pixels are decoded when it is drawn, in the same pass as the
// drawing. A plain value that shares its pixels; any thread.

#include <memory>

namespace platform {

class Image {
 public:
  struct Pixels;
  explicit Image(std::shared_ptr<const Pixels> pixels) : pixels_(std::move(pixels)) {}

  int width() const;
  int height() const;
  bool hasAlpha() const;

  const Pixels& pixels() const { return *pixels_; }

 private:
  std::shared_ptr<const Pixels> pixels_;
};

}  // namespace platform
