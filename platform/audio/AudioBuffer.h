#pragma once

// The decoded samples of one file in one device format (rate and channel
// count): interleaved 16-bit frames kept in fixed-size chunks, so a long file
// needs neither one huge allocation nor a copy to grow, and takes half the
// memory of floats.
//
// Thread rules: filled with append() by the one thread that decodes it,
// before it is shared; from then on immutable and read by any thread
// (including the render thread) without a lock.

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class AudioBuffer {
 public:
  static constexpr int kChunkShift = 15;
  static constexpr int64_t kChunkFrames = int64_t{1} << kChunkShift;

  // duration: the length of the source in seconds (its frames over its own
  // rate), which a player reports whatever the device rate.
  AudioBuffer(int sampleRate, int channels);

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  int64_t frames() const { return frames_; }
  double duration() const { return duration_; }
  size_t byteSize() const;

  // The samples of frame `frame` (channels() values); `frame` < frames().
  const int16_t* framePointer(int64_t frame) const {
    return chunks_[static_cast<size_t>(frame >> kChunkShift)].get() + (frame & (kChunkFrames - 1)) * channels_;
  }
  // How many frames can be read from framePointer(frame) without crossing a
  // chunk or the end.
  int64_t contiguousFrames(int64_t frame) const {
    int64_t inChunk = kChunkFrames - (frame & (kChunkFrames - 1));
    int64_t left = frames_ - frame;
    return inChunk < left ? inChunk : left;
  }

  // Decoding thread only, before sharing: interleaved frames.
  void append(const int16_t* interleaved, int64_t frames);
  void setDuration(double seconds) { duration_ = seconds; }

 private:
  int sampleRate_;
  int channels_;
  int64_t frames_ = 0;
  double duration_ = 0;
  std::vector<std::unique_ptr<int16_t[]>> chunks_;
};

}  // namespace platform
