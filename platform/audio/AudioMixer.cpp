/*
 * Sums the active voices into one float block per render call on the device's render thread. Other
 * threads push start, stop and seek commands into queue_ under queueMutex_. render swaps the whole
 * queue out, applies the commands at the block's first frame and mixes each active voice. It then
 * moves every voice reference it is done with into retired_, which the next pusher or takeRetired
 * releases, so the render thread never drops a last reference. activeCount_ and becameIdle_
 * publish the playing count and the moment it falls to zero.
 */
#include "platform/audio/AudioMixer.h"

#include <algorithm>

#include "platform/audio/SampleMixing.h"

namespace platform {

AudioMixer::AudioMixer(int channels, bool waitsForDecoding)
    : channels_(channels), waitsForDecoding_(waitsForDecoding) {
  // Reserved up front so the render thread's push_back calls need not allocate until more than 64
  // entries are held.
  queue_.reserve(64);
  taken_.reserve(64);
  active_.reserve(64);
  finished_.reserve(64);
  retired_.reserve(64);
}

void AudioMixer::push(Command command) {
  std::vector<std::shared_ptr<AudioVoice>> release;
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(command));
    // The retired voices are swapped out under the lock and freed after it, on the pushing thread.
    release.swap(retired_);
  }
  // `release` drops here, on the pushing thread.
}

void AudioMixer::start(std::shared_ptr<AudioVoice> voice, uint64_t generation, int64_t startFrame, int64_t position,
                       int64_t loops) {
  push(Command{Kind::start, std::move(voice), generation, startFrame, position, loops});
}

void AudioMixer::stop(std::shared_ptr<AudioVoice> voice) { push(Command{Kind::stop, std::move(voice)}); }

void AudioMixer::seek(std::shared_ptr<AudioVoice> voice, int64_t position) {
  push(Command{Kind::seek, std::move(voice), 0, 0, position, 0});
}

bool AudioMixer::idle() const {
  std::lock_guard lock(queueMutex_);
  // Idle only when no command is waiting and the last rendered block left no voice playing.
  return queue_.empty() && activeCount_.load(std::memory_order_acquire) == 0;
}

size_t AudioMixer::activeCount() const { return activeCount_.load(std::memory_order_acquire); }

void AudioMixer::apply(Command& command, int64_t firstFrame) {
  AudioVoice& voice = *command.voice;
  const int64_t frames = voice.length();
  switch (command.kind) {
    case Kind::start: {
      // A frame already rendered is moved up to this block: startFrame 900 with firstFrame 1024
      // starts at 1024.
      voice.startFrame_ = command.startFrame == kNextFrame ? firstFrame : std::max(command.startFrame, firstFrame);
      voice.cursor_ = std::clamp<int64_t>(command.position, 0, frames);
      voice.loopsLeft_ = command.loops;
      voice.generation_ = command.generation;
      voice.active_ = true;
      // listed_ keeps a voice restarted while still listed from entering active_ twice.
      if (!voice.listed_) {
        voice.listed_ = true;
        active_.push_back(command.voice);
      }
      voice.position.store(voice.cursor_, std::memory_order_release);
      // appliedGeneration tells the owner that this start has reached the render thread, so its
      // position can be trusted.
      voice.appliedGeneration.store(command.generation, std::memory_order_release);
      break;
    }
    case Kind::stop:
      // listed_ stays true until the sweep in render moves the voice out.
      voice.active_ = false;  // leaves the active list at the end of the block
      break;
    case Kind::seek:
      voice.cursor_ = std::clamp<int64_t>(command.position, 0, frames);
      voice.position.store(voice.cursor_, std::memory_order_release);
      break;
  }
}

void AudioMixer::mixVoice(AudioVoice& voice, float* out, int64_t frames, int64_t firstFrame) {
  // Where the voice begins within this block: startFrame 1100, firstFrame 1024 and 512 frames give
  // offset 76, leaving the first 76 frames untouched.
  int64_t offset = voice.startFrame_ - firstFrame;
  if (offset >= frames) return;  // starts in a later block
  if (offset < 0) offset = 0;
  const AudioBuffer* buffer = voice.buffer();
  AudioStream* stream = voice.stream();
  while (offset < frames) {
    // A stream's end is read again on every pass.
    const int64_t end = buffer ? buffer->frames() : stream->endFrame();
    if (voice.cursor_ >= end) {
      // No loops left, or an empty source, ends the voice, so a zero-length source never loops for
      // ever.
      if (voice.loopsLeft_ == 0 || end == 0) {
        voice.active_ = false;
        voice.cursor_ = 0;
        // endedGeneration lets the owner tell which start has ended.
        voice.endedGeneration.store(voice.generation_, std::memory_order_release);
        break;
      }
      // A negative count loops for ever and is never decremented.
      if (voice.loopsLeft_ > 0) --voice.loopsLeft_;
      voice.cursor_ = 0;
    }
    float* dst = out + offset * channels_;
    int64_t count;
    if (buffer) {
      // Only the run that is contiguous from the cursor is added; the while loop picks up the rest
      // after it.
      count = std::min(frames - offset, buffer->contiguousFrames(voice.cursor_));
      addSamples(dst, channels_, buffer->framePointer(voice.cursor_), buffer->channels(), count);
    } else {
      const int64_t wanted = frames - offset;
      count = stream->mixInto(dst, channels_, voice.cursor_, wanted, waitsForDecoding_);
      // At least one frame is skipped, so the while loop always moves on.
      if (count == 0 && voice.cursor_ < stream->endFrame()) {
        // Not decoded in time: this block stays silent for the voice, and
        // it goes on from where it would have been, keeping its time.
        count = std::min(wanted, std::max<int64_t>(1, stream->endFrame() - voice.cursor_));
        // Counted once for each silent pass, not once per frame.
        underruns_.fetch_add(1, std::memory_order_relaxed);
      }
    }
    voice.cursor_ += count;
    offset += count;
  }
  voice.position.store(voice.cursor_, std::memory_order_release);
}

void AudioMixer::render(float* out, int64_t frames, int64_t firstFrame) {
  {
    std::lock_guard lock(queueMutex_);
    // Swapping takes the whole queue at once and leaves the lock free for pushers.
    taken_.swap(queue_);
    for (auto& voice : finished_) retired_.push_back(std::move(voice));
  }
  finished_.clear();
  for (auto& command : taken_) apply(command, firstFrame);

  // Zeroed first because each voice adds into the block.
  std::fill_n(out, frames * channels_, 0.0f);
  for (auto& voice : active_) {
    if (voice->active_) mixVoice(*voice, out, frames, firstFrame);
  }
  // Voices that stopped or ended leave the active list; their last
  // references go to the pushers.
  for (auto it = active_.begin(); it != active_.end();) {
    if ((*it)->active_) {
      ++it;
    } else {
      (*it)->listed_ = false;
      // Moved to finished_ rather than released, so the render thread never drops the last
      // reference.
      finished_.push_back(std::move(*it));
      it = active_.erase(it);
    }
  }
  // The commands' own voice references are handed over the same way.
  for (auto& command : taken_) finished_.push_back(std::move(command.voice));
  taken_.clear();
  if (!finished_.empty()) {
    // Handed over now rather than at the next block, which a resting
    // device may never render.
    std::lock_guard lock(queueMutex_);
    for (auto& voice : finished_) retired_.push_back(std::move(voice));
  }
  finished_.clear();
  // The previous count is needed to see the change from some voices to none.
  const size_t before = activeCount_.exchange(active_.size(), std::memory_order_acq_rel);
  if (before != 0 && active_.empty()) {
    // The last voice has ended: whoever waits to let the device rest may go.
    becameIdle_.fetch_add(1, std::memory_order_release);
    becameIdle_.notify_all();
  }
}

// Swapped under the lock; the caller releases the voices outside it.
std::vector<std::shared_ptr<AudioVoice>> AudioMixer::takeRetired() {
  std::vector<std::shared_ptr<AudioVoice>> release;
  std::lock_guard lock(queueMutex_);
  release.swap(retired_);
  return release;
}

}  // namespace platform
