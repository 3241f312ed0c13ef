#pragma once

// Adding 16-bit PCM into a float mix, for the mixer's voices held whole in
// memory and for streamed voices alike: one scale, one channel mapping.
//
// Any thread; runs on the render thread, so it allocates and locks nothing.

#include <algorithm>
#include <cstdint>

namespace platform {

// Adds frames of in (inChannels interleaved) to dst (dstChannels
// interleaved), scaled to [-1, 1); channels the other side lacks are left
// alone.
inline void addSamples(float* dst, int dstChannels, const int16_t* in, int inChannels, int64_t frames) {
  constexpr float kSampleScale = 1.0f / 32768.0f;
  const int channels = std::min(dstChannels, inChannels);
  if (dstChannels == 2 && inChannels == 2) {
    for (int64_t i = 0; i < frames * 2; ++i) dst[i] += static_cast<float>(in[i]) * kSampleScale;
    return;
  }
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c)
      dst[f * dstChannels + c] += static_cast<float>(in[f * inChannels + c]) * kSampleScale;
  }
}

}  // namespace platform
