#pragma once

// The image layer's decoding and encoding, behind one interface so that the
// image library (libvips and the many libraries it pulls in) is loaded only
// the first time a picture is read, not at every launch. The implementation
// lives in a small loadable module (platform/image/reader) that links the
// library; PictureReader::shared() opens it once per process.
//
// Only the image layer's own classes (ImageSource, Image,
// GraphicsImageRenderer) talk to it; nothing above the layer sees it.
//
// Thread rules: shared() and every operation from any thread; the module
// keeps no state between calls beyond the library's own.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Largest number of pixels a picture may have once loaded (after any
// shrink-on-load): Pillow's decompression-bomb limit. A bigger picture is no
// picture to this layer: it would take seconds and gigabytes to decode.
inline constexpr double kPicturePixelBudget = 178956970;

// Set to true from any thread: work reading from the source stops soon and
// answers none.
using PictureStop = std::shared_ptr<const std::atomic<bool>>;

class PictureReader {
 public:
  virtual ~PictureReader() = default;

  // An opened picture: its format is known from its first bytes, nothing is
  // decoded yet. Opaque to callers; owned by the module.
  using Source = std::shared_ptr<void>;
  // A picture ready to be drawn (pixels decoded lazily, when drawn).
  struct Picture {
    std::shared_ptr<void> handle;
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
  };

  // Reads from fd (the module keeps its own duplicate; the caller keeps fd).
  // None when the bytes are no picture format or no picture at all.
  virtual Source open(int fd, PictureStop stop) = 0;

  // The first picture in the file, upright when upright is set, reduced to
  // maxSide pixels on its longer side (never enlarged), in 8-bit sRGB with
  // its alpha band kept. None when the header says it is larger than the
  // pixel budget allows even after shrink-on-load, or it does not decode.
  virtual std::optional<Picture> thumbnail(const Source& source, int maxSide, bool upright) = 0;

  // One drawing step on a canvas, in pixels.
  struct DrawStep {
    enum class Kind { fill, draw } kind = Kind::fill;
    int left = 0, top = 0, width = 0, height = 0;
    double rgba[4] = {0, 0, 0, 0};  // fill colour, 0..255 per channel
    std::shared_ptr<void> picture;  // what draw draws, scaled into the rectangle
  };
  struct Canvas {
    int width = 0;
    int height = 0;
    bool opaque = false;  // starts black rather than clear
    std::vector<DrawStep> steps;
  };
  // The canvas after its steps (sources over what is there), flattened on
  // black and encoded as JPEG of the given quality (1..100). None when
  // encoding fails or a picture's reading was stopped.
  virtual std::optional<std::string> jpeg(const Canvas& canvas, int quality) = 0;

  // The process's reader, loaded on first use; none when the module cannot
  // be loaded (every picture then reads as none).
  static PictureReader* shared();
};

}  // namespace platform

// The module's one entry point.
extern "C" platform::PictureReader* tolvarin_picture_reader();
