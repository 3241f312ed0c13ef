#pragma once

// A colour: red, green, blue and alpha components from 0 to 1. A plain value
// that compares by its components; any thread.

#include <cstdint>

namespace platform {

class Color {
 public:
  constexpr Color(double red, double green, double blue, double alpha)
      : red_(clamp(red)), green_(clamp(green)), blue_(clamp(blue)), alpha_(clamp(alpha)) {}

  static constexpr Color white() { return Color(1, 1, 1, 1); }
  static constexpr Color black() { return Color(0, 0, 0, 1); }
  static constexpr Color clear() { return Color(0, 0, 0, 0); }

  constexpr double red() const { return red_; }
  constexpr double green() const { return green_; }
  constexpr double blue() const { return blue_; }
  constexpr double alpha() const { return alpha_; }

  // The 0xRRGGBB value of the colour, each component rounded to 8 bits.
  uint32_t rgb24() const;

  bool operator==(const Color&) const = default;

 private:
  static constexpr double clamp(double v) { return v != v ? 0 : v < 0 ? 0 : v > 1 ? 1 : v; }
  double red_, green_, blue_, alpha_;
};

}  // namespace platform
