#include "platform/audio/AudioBuffer.h"

#include <algorithm>
#include <cmath>

namespace platform {

AudioBuffer::AudioBuffer(int sampleRate, int channels) : sampleRate_(sampleRate), channels_(channels) {}

size_t AudioBuffer::byteSize() const {
  return chunks_.size() * static_cast<size_t>(kChunkFrames) * static_cast<size_t>(channels_) * sizeof(int16_t);
}

void AudioBuffer::append(const float* interleaved, int64_t frames) {
  while (frames > 0) {
    int64_t offset = frames_ & (kChunkFrames - 1);
    if (offset == 0) {
      chunks_.push_back(std::make_unique<int16_t[]>(static_cast<size_t>(kChunkFrames * channels_)));
    }
    int64_t count = std::min(frames, kChunkFrames - offset);
    int16_t* out = chunks_.back().get() + offset * channels_;
    int64_t samples = count * channels_;
    for (int64_t i = 0; i < samples; ++i) {
      float v = interleaved[i];
      // NaN compares false both ways and ends as 0.
      float clipped = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));
      out[i] = static_cast<int16_t>(std::lrintf(clipped * 32767.0f));
    }
    interleaved += samples;
    frames -= count;
    frames_ += count;
  }
}

}  // namespace platform
