#pragma once

// Sums every active voice into the device's output. Other threads change
// what plays only through commands, queued under a lock held just long
// enough to push one or to take the whole queue; the render thread applies
// them at the start of each block, so a start scheduled for a device frame
// inside the block begins exactly there.
//
// Thread rules: start/stop/seek from any thread; render on the device's
// render thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/AudioRenderSource.h"
#include "platform/audio/AudioVoice.h"

namespace platform {

class AudioMixer final : public AudioRenderSource {
 public:
  // A start frame meaning "the first frame the mixer renders next".
  static constexpr int64_t kNextFrame = INT64_MIN;

  // waitsForDecoding: a stream's frames not decoded yet are waited for (a
  // device that renders on demand) rather than left silent (a sound card).
  explicit AudioMixer(int channels, bool waitsForDecoding = false);

  // Starts (or restarts) voice at device frame startFrame (a frame already
  // rendered means the next one) from buffer frame position; loops: further
  // plays after the first, < 0 for ever. generation tags the start so the
  // owner can tell which start has ended.
  void start(std::shared_ptr<AudioVoice> voice, uint64_t generation, int64_t startFrame, int64_t position,
             int64_t loops);
  // Silences voice from the next rendered frame; its position is published.
  void stop(std::shared_ptr<AudioVoice> voice);
  // Moves a voice (playing or not) to buffer frame position.
  void seek(std::shared_ptr<AudioVoice> voice, int64_t position);

  void render(float* out, int64_t frames, int64_t firstFrame) override;
  bool idle() const override;

  // Voices the render thread is playing now (any thread; for tests).
  size_t activeCount() const;
  // Bumped (and waiters woken) each time the last playing voice ends; wait
  // on it with std::atomic::wait. Any thread.
  const std::atomic<uint32_t>& becameIdle() const { return becameIdle_; }
  // Bumps becameIdle as if the last voice had ended (any thread).
  void nudge() {
    becameIdle_.fetch_add(1, std::memory_order_release);
    becameIdle_.notify_all();
  }
  // The voices the render thread is done with, for the caller to release
  // (any thread but the render thread).
  std::vector<std::shared_ptr<AudioVoice>> takeRetired();
  // Blocks in which a stream had nothing decoded (any thread).
  uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  enum class Kind { start, stop, seek };
  struct Command {
    Kind kind;
    std::shared_ptr<AudioVoice> voice;
    uint64_t generation = 0;
    int64_t startFrame = 0;
    int64_t position = 0;
    int64_t loops = 0;
  };
  void push(Command command);
  void apply(Command& command, int64_t firstFrame);
  void mixVoice(AudioVoice& voice, float* out, int64_t frames, int64_t firstFrame);

  const int channels_;
  const bool waitsForDecoding_;
  std::atomic<uint32_t> becameIdle_{0};
  std::atomic<uint64_t> underruns_{0};
  mutable std::mutex queueMutex_;
  std::vector<Command> queue_;
  // Voices the render thread is done with; released by the next pusher, so
  // that a last reference (and a large buffer) is never freed while rendering.
  std::vector<std::shared_ptr<AudioVoice>> retired_;
  // Render thread only.
  std::vector<Command> taken_;
  std::vector<std::shared_ptr<AudioVoice>> finished_;
  std::vector<std::shared_ptr<AudioVoice>> active_;
  std::atomic<size_t> activeCount_{0};
};

}  // namespace platform
