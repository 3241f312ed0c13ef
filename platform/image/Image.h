#pragma once

// A decoded picture: pixels in sRGB, with or without an alpha band, held in
// memory. A plain value that shares its pixels; any thread.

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
