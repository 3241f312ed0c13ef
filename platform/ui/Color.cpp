/*
 * Packs red, green and blue into 0xRRGGBB and drops alpha; e.g. red 0.5 rounds to 128, giving
 * 0x800000.
 */
#include "platform/ui/Color.h"

#include <cmath>

namespace platform {

namespace {
uint32_t byte(double component) { return static_cast<uint32_t>(std::lround(component * 255.0)); }
}  // namespace

uint32_t Color::rgb24() const { return byte(red_) << 16 | byte(green_) << 8 | byte(blue_); }

}  // namespace platform
