/*
 * Turns clock time since construction into rendered frames. catchUp renders in blocks of at most
 * kBlockFrames into one reused scratch buffer, then copies each block to the capture and passes it
 * to the tap. stop, suspend and resume call catchUp before changing state, so frames already due
 * are rendered under the old state.
 */
#include "platform/audio/VirtualAudioDevice.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
constexpr int64_t kBlockFrames = 4096;
}

VirtualAudioDevice::VirtualAudioDevice(std::shared_ptr<Clock> clock, int sampleRate, int channels)
    : clock_(std::move(clock)),
      sampleRate_(sampleRate),
      channels_(channels),
      start_(clock_->now()),
      scratch_(static_cast<size_t>(kBlockFrames * channels)) {}

void VirtualAudioDevice::setSource(std::shared_ptr<AudioRenderSource> source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

bool VirtualAudioDevice::start() {
  std::lock_guard lock(mutex_);
  running_ = true;
  return true;
}

void VirtualAudioDevice::stop() {
  // catchUp takes the lock itself, so it must run before the lock here is taken, not under it.
  catchUp();
  std::lock_guard lock(mutex_);
  running_ = false;
}

int64_t VirtualAudioDevice::framesConsumed() {
  catchUp();
  std::lock_guard lock(mutex_);
  return rendered_;
}

void VirtualAudioDevice::catchUp() {
  std::lock_guard lock(mutex_);
  // While stopped nothing renders, but start_ stays fixed: after start() the frames of the stopped
  // time are due as well.
  if (!running_) return;
  double elapsed = clock_->now() - start_;
  if (!(elapsed > 0)) return;
  // At 44100 Hz, 0.5 s elapsed gives a target of 22050 frames; calls made before the clock moves
  // render nothing.
  const int64_t target = static_cast<int64_t>(std::floor(elapsed * sampleRate_));
  // Nothing playing and nobody listening: the silence need not be made.
  if (!capturing_ && !tap_ && (suspended_ || !source_ || source_->idle())) rendered_ = std::max(rendered_, target);
  // Each pass renders at most kBlockFrames: 10000 due frames go as 4096, 4096 and 1808, each block
  // starting at rendered_.
  while (rendered_ < target) {
    const int64_t count = std::min(kBlockFrames, target - rendered_);
    if (source_ && !suspended_) {
      source_->render(scratch_.data(), count, rendered_);
    } else {
      // With no source or while suspended, the block is zeroed, so the capture and the tap still
      // see those frames as silence.
      std::fill_n(scratch_.begin(), count * channels_, 0.0f);
    }
    if (capturing_) captured_.insert(captured_.end(), scratch_.begin(), scratch_.begin() + count * channels_);
    if (tap_) tap_(scratch_.data(), count, rendered_);
    rendered_ += count;
  }
}

void VirtualAudioDevice::suspend() {
  catchUp();
  std::lock_guard lock(mutex_);
  suspended_ = true;
}

bool VirtualAudioDevice::resume() {
  catchUp();
  std::lock_guard lock(mutex_);
  suspended_ = false;
  return true;
}

bool VirtualAudioDevice::suspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void VirtualAudioDevice::setCapturing(bool capturing) {
  std::lock_guard lock(mutex_);
  capturing_ = capturing;
}

std::vector<float> VirtualAudioDevice::captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

void VirtualAudioDevice::setTap(Tap tap) {
  std::lock_guard lock(mutex_);
  tap_ = std::move(tap);
}

}  // namespace platform
