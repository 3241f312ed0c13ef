#pragma once

// What an output device pulls samples from (the engine's mixer).

#include <cstdint>

namespace platform {

class AudioRenderSource {
 public:
  virtual ~AudioRenderSource() = default;
  // Render thread (the device's). Writes `frames` interleaved frames to out
  // (overwriting it); firstFrame is the device frame of out[0].
  virtual void render(float* out, int64_t frames, int64_t firstFrame) = 0;
  // Any thread. True when rendering now would give only silence and change
  // nothing, so a device that renders on demand may skip ahead.
  virtual bool idle() const { return false; }
};

}  // namespace platform
