/*
 * Defers opening an audio device until the first resume: until then start and stop only record
 * running_, and framesConsumed is the time since construction times the rate. resume opens the
 * card through opener_ at that resting frame, passing on the stored source and running state. When
 * the opener yields null or the start fails, a VirtualAudioDevice on SteadyClock takes its place,
 * with an offset so the frame count goes on without a jump. device_ is only ever set here, never
 * cleared, and later calls copy it under mutex_ and call it outside the lock.
 */
#include "platform/audio/DeferredAudioDevice.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/SdlAudioDevice.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "platform/dispatch/Clock.h"

namespace platform {

DeferredAudioDevice::DeferredAudioDevice(int sampleRate, int channels)
    : DeferredAudioDevice(sampleRate, channels, [](int rate, int count, int64_t firstFrame) {
        return std::shared_ptr<AudioDevice>(SdlAudioDevice::openExactly(rate, count, firstFrame));
      }) {}

// A rate of zero or less becomes 44100, and channels are clamped to 1 through 8.
DeferredAudioDevice::DeferredAudioDevice(int sampleRate, int channels, Opener opener)
    : sampleRate_(sampleRate > 0 ? sampleRate : 44100),
      channels_(std::clamp(channels, 1, 8)),
      opener_(std::move(opener)),
      createdAt_(std::chrono::steady_clock::now()) {}

int64_t DeferredAudioDevice::restingFrameLocked() const {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - createdAt_).count();
  // For example, 2.5 s at 44100 gives 110250.
  return static_cast<int64_t>(std::floor(std::max(elapsed, 0.0) * sampleRate_));
}

std::shared_ptr<AudioDevice> DeferredAudioDevice::openedDevice() {
  std::lock_guard lock(mutex_);
  return device_;
}

void DeferredAudioDevice::setSource(std::shared_ptr<AudioRenderSource> source) {
  std::shared_ptr<AudioDevice> device;
  {
    std::lock_guard lock(mutex_);
    // Kept even before opening, so resume can hand it to the device.
    source_ = source;
    device = device_;
  }
  if (device) device->setSource(std::move(source));
}

bool DeferredAudioDevice::start() {
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    // Not opened yet: it rests until the first resume.
    if (!device_) return true;
  }
  return openedDevice()->start();
}

void DeferredAudioDevice::stop() {
  std::shared_ptr<AudioDevice> device;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    device = device_;
  }
  if (device) device->stop();
}

int64_t DeferredAudioDevice::framesConsumed() {
  std::unique_lock lock(mutex_);
  if (!device_) return restingFrameLocked();
  auto device = device_;
  const int64_t offset = standInOffset_;
  // Unlocked before calling into the device, so its own locking never nests inside mutex_.
  lock.unlock();
  return device->framesConsumed() + offset;
}

void DeferredAudioDevice::catchUp() {
  if (auto device = openedDevice()) device->catchUp();
}

void DeferredAudioDevice::suspend() {
  // Not opened yet: it already rests.
  if (auto device = openedDevice()) device->suspend();
}

bool DeferredAudioDevice::resume() {
  std::unique_lock lock(mutex_);
  if (device_) {
    auto device = device_;
    lock.unlock();
    return device->resume();
  }
  // The first start: the card opens here, once, its clock at the frame the
  // resting clock reached. Held under the lock, so no call sees a device
  // half made.
  const int64_t frame = restingFrameLocked();
  std::shared_ptr<AudioDevice> device = opener_ ? opener_(sampleRate_, channels_, frame) : nullptr;
  if (device) {
    device->setSource(source_);
    if (!running_ || device->start()) {
      device_ = std::move(device);
      return true;
    }
    device->setSource(nullptr);
  }
  // No card: a stand-in on the steady clock, counting on from this frame.
  auto standIn = std::make_shared<VirtualAudioDevice>(std::make_shared<SteadyClock>(), sampleRate_, channels_);
  standIn->setSource(source_);
  if (running_) standIn->start();
  standInOffset_ = restingFrameLocked();
  standingIn_ = true;
  device_ = std::move(standIn);
  return true;
}

bool DeferredAudioDevice::opened() { return openedDevice() != nullptr; }

bool DeferredAudioDevice::standingIn() {
  std::lock_guard lock(mutex_);
  return standingIn_;
}

}  // namespace platform
