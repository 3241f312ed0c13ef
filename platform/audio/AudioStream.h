#pragma once

// One file played as it is read: a decoding thread keeps the few seconds
// just ahead of where the stream plays decoded in a window of fixed blocks,
// and the render thread mixes from the window without ever waiting for it.
// Block k of the file (frames k × kBlockFrames onwards, at the output rate)
// lives in slot k mod kBlocks; a slot is tagged with the block it holds, and
// the render thread pins a slot (one compare-and-swap) while it reads it, so
// the decoder never rewrites a block being mixed. A seek only moves where the
// stream wants to read: the decoder sees it and seeks the file.
//
// Memory is the window (kBlocks × kBlockFrames frames of 16-bit samples,
// about three seconds) and the decoder's state, whatever the file's length.
//
// Thread rules: open, prefetch and close on any thread but the render and
// decoding threads; mixInto on the render thread only (one at a time). The
// decoding thread is the stream's own; close() (or the destructor) ends it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/audio/AudioFileError.h"

namespace platform {

class AudioFileReader;

class AudioStream {
 public:
  static constexpr int64_t kBlockFrames = 4096;
  static constexpr int kBlocks = 32;
  static constexpr int64_t kUnknownEnd = INT64_MAX;

  using Result = std::variant<std::shared_ptr<AudioStream>, AudioFileError>;
  // Opens the file (its header and its ends, see AudioFileReader) and starts
  // decoding from its start.
  static Result open(const std::string& path, int sampleRate, int channels);
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  // The source's length in seconds, and in output frames, as the file
  // declares it (or as estimated for MP3 and ADTS streams).
  double duration() const { return duration_; }
  int64_t frames() const { return frames_; }
  // The frame where the decoder found the stream's end; kUnknownEnd until
  // it got there. Any thread.
  int64_t endFrame() const { return end_.load(std::memory_order_acquire); }

  // Where the stream will be read next: decoding starts there now, so a
  // scheduled start finds its frames ready.
  void prefetch(int64_t frame);
  // Waits, at most `timeout` seconds, until the block holding `frame` is
  // decoded (or the stream is known to end before it), so that a start at
  // once finds its first frames. Not on the render thread.
  void awaitFrame(int64_t frame, double timeout);

  // Render thread. Adds the frames [frame, frame + count) that are decoded,
  // from `frame` on without a gap, to out (interleaved, outChannels per
  // frame; the stream's channels beyond outChannels are left out) and
  // answers how many. Fewer than count: the end of the stream, or frames
  // not decoded yet; with wait, the latter are waited for (a device that
  // renders on demand waits; a sound card never does).
  int64_t mixInto(float* out, int outChannels, int64_t frame, int64_t count, bool wait);

  // Ends decoding and frees the decoder; frames already in the window can
  // still be mixed. Idempotent.
  void close();

  // Blocks decoded so far (for tests and benchmarks).
  int64_t decodedBlocks() const { return decodedBlocks_.load(std::memory_order_relaxed); }

 private:
  AudioStream(std::unique_ptr<AudioFileReader> reader);
  struct Slot {
    // The block held, kEmpty, kWriting, or the block with kPinned set.
    std::atomic<int64_t> tag{-1};
    int64_t frames = 0;  // frames of the block (fewer only in the last one)
  };
  static constexpr int64_t kEmpty = -1;
  static constexpr int64_t kWriting = -2;
  static constexpr int64_t kPinned = int64_t{1} << 61;

  void run();
  bool fill(int64_t block);
  void publishWant(int64_t frame);
  int16_t* slotData(int64_t block) {
    return samples_.data() + (block % kBlocks) * kBlockFrames * channels_;
  }

  std::unique_ptr<AudioFileReader> reader_;  // the decoding thread's
  const int sampleRate_;
  const int channels_;
  const double duration_;
  const int64_t frames_;
  std::vector<int16_t> samples_;
  Slot slots_[kBlocks];
  std::atomic<int64_t> want_{0};
  std::atomic<int64_t> end_{kUnknownEnd};
  // Bumped when the wanted frame moves or the stream closes (the decoder
  // waits on it), and when a block is decoded (a waiting reader waits on it).
  std::atomic<uint32_t> wantSignal_{0};
  std::atomic<uint32_t> readySignal_{0};
  std::atomic<bool> closing_{false};
  std::atomic<int64_t> decodedBlocks_{0};
  std::thread thread_;
};

}  // namespace platform
