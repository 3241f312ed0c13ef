#pragma once

// One playing stream in the mixer: what it plays (a file read as it plays,
// or a short sound decoded whole and shared) and where in it the stream is.
// An AudioPlayer owns one voice for its life; a system sound makes a new one
// per play.
//
// Thread rules: the plain fields are the render thread's (changed only by
// the mixer as it applies commands). The atomics are what the render thread
// publishes for readers on other threads.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/AudioBuffer.h"
#include "platform/audio/AudioStream.h"

namespace platform {

class AudioVoice {
 public:
  explicit AudioVoice(std::shared_ptr<const AudioBuffer> buffer) : buffer_(std::move(buffer)) {}
  explicit AudioVoice(std::shared_ptr<AudioStream> stream) : stream_(std::move(stream)) {}

  // Exactly one of the two.
  const AudioBuffer* buffer() const { return buffer_.get(); }
  AudioStream* stream() const { return stream_.get(); }
  // The length in frames: a buffer's, or a stream's as declared.
  int64_t length() const { return buffer_ ? buffer_->frames() : stream_->frames(); }

  // Published by the render thread.
  // The generation of the last start command the mixer has applied.
  std::atomic<uint64_t> appliedGeneration{0};
  // The generation of the last start that played to its natural end.
  std::atomic<uint64_t> endedGeneration{0};
  // The frame of the buffer the voice will play next.
  std::atomic<int64_t> position{0};

 private:
  friend class AudioMixer;
  std::shared_ptr<const AudioBuffer> buffer_;
  std::shared_ptr<AudioStream> stream_;
  // Render thread only.
  bool active_ = false;
  bool listed_ = false;  // in the mixer's active list
  int64_t startFrame_ = 0;
  int64_t cursor_ = 0;
  int64_t loopsLeft_ = 0;  // < 0: forever
  uint64_t generation_ = 0;
};

}  // namespace platform
