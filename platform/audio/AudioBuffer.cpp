/*
 * Stores decoded interleaved 16-bit frames in chunks of kChunkFrames frames. A new chunk is added
 * only when the last one is full, so existing samples never move.
 */
#include "platform/audio/AudioBuffer.h"

#include <algorithm>

namespace platform {

AudioBuffer::AudioBuffer(int sampleRate, int channels) : sampleRate_(sampleRate), channels_(channels) {}

size_t AudioBuffer::byteSize() const {
  // Counts whole chunks, including the unfilled tail of the last one.
  return chunks_.size() * static_cast<size_t>(kChunkFrames) * static_cast<size_t>(channels_) * sizeof(int16_t);
}

void AudioBuffer::append(const int16_t* interleaved, int64_t frames) {
  while (frames > 0) {
    // kChunkFrames is a power of two, so the mask gives frames_ modulo the chunk size. Zero means
    // there are no chunks yet or the last one is full.
    int64_t offset = frames_ & (kChunkFrames - 1);
    if (offset == 0) {
      chunks_.push_back(std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(kChunkFrames * channels_)));
    }
    // Fills the current chunk and spills into the next: 40000 frames into an empty buffer go in as
    // 32768, then 7232.
    int64_t count = std::min(frames, kChunkFrames - offset);
    const int64_t samples = count * channels_;
    std::copy_n(interleaved, samples, chunks_.back().get() + offset * channels_);
    interleaved += samples;
    frames -= count;
    frames_ += count;
  }
}

}  // namespace platform
