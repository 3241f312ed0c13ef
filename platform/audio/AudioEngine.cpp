#include "platform/audio/AudioEngine.h"

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/audio/AudioBufferCache.h"
#include "platform/audio/DeferredAudioDevice.h"
#include "platform/audio/VirtualAudioDevice.h"

namespace platform {

namespace {
std::mutex sharedMutex;
std::shared_ptr<AudioEngine> sharedEngine;
}  // namespace

AudioEngine::AudioEngine(std::shared_ptr<AudioDevice> device) : device_(std::move(device)) {
  if (!device_) device_ = std::make_shared<VirtualAudioDevice>(std::make_shared<SteadyClock>());
  mixer_ = std::make_shared<AudioMixer>(device_->channels(), device_->rendersOnDemand());
  device_->setSource(mixer_);
  if (!device_->start()) {
    // A device that will not run must not stop players: they keep time on
    // a virtual device instead.
    device_->setSource(nullptr);
    device_ = std::make_shared<VirtualAudioDevice>(std::make_shared<SteadyClock>(), device_->sampleRate(),
                                                   device_->channels());
    mixer_ = std::make_shared<AudioMixer>(device_->channels(), device_->rendersOnDemand());
    device_->setSource(mixer_);
    device_->start();
  }
  sampleRate_ = device_->sampleRate();
  channels_ = device_->channels();
  suspendIfIdle();
  watcher_ = std::thread([this] { watch(); });
}

AudioEngine::~AudioEngine() {
  {
    std::lock_guard lock(watchMutex_);
    quitting_ = true;
  }
  watchWake_.notify_all();
  mixer_->nudge();
  watcher_.join();
  device_->stop();
  device_->setSource(nullptr);
}

void AudioEngine::watch() {
  for (;;) {
    const uint32_t seen = mixer_->becameIdle().load(std::memory_order_acquire);
    {
      std::unique_lock lock(watchMutex_);
      if (quitting_) return;
      if (!suspended_.load(std::memory_order_acquire)) {
        // A moment's grace, so back-to-back sounds do not reopen the card.
        const auto delay = std::chrono::duration<double>(kRestDelaySeconds);
        if (watchWake_.wait_for(lock, delay, [this] { return quitting_; })) return;
      }
    }
    suspendIfIdle();
    // Sleeps until the last voice ends again (or a stop, or the end).
    mixer_->becameIdle().wait(seen, std::memory_order_acquire);
  }
}

void AudioEngine::suspendIfIdle() {
  std::vector<std::shared_ptr<AudioVoice>> release;
  {
    std::lock_guard lock(stateMutex_);
    if (!suspended_.load(std::memory_order_acquire)) {
      device_->catchUp();
      if (!mixer_->idle()) return;
      device_->suspend();
      suspended_.store(true, std::memory_order_release);
    }
    release = mixer_->takeRetired();
  }
  release.clear();
  // What the streams' decoders and windows held goes back to the system
  // now, not when the allocator next sees fit (each decoding thread had
  // its own arena).
  malloc_trim(0);
}

std::shared_ptr<AudioEngine> AudioEngine::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedEngine) sharedEngine = makeDefault();
  return sharedEngine;
}

void AudioEngine::setShared(std::shared_ptr<AudioEngine> engine) {
  std::shared_ptr<AudioEngine> old;
  std::lock_guard lock(sharedMutex);
  old = std::move(sharedEngine);
  sharedEngine = std::move(engine);
}

std::shared_ptr<AudioEngine> AudioEngine::makeDefault() {
  // The card opens with the first sound, not here: making the engine (when
  // sounds are registered at launch) must not wait for the sound system.
  return std::make_shared<AudioEngine>(std::make_shared<DeferredAudioDevice>());
}

double AudioEngine::deviceCurrentTime() { return device_->currentTime(); }

int64_t AudioEngine::deviceFrame() { return device_->framesConsumed(); }

int64_t AudioEngine::frameForTime(double t) const {
  const double frame = std::round(t * sampleRate_);
  if (!(frame > -9.0e18)) return std::numeric_limits<int64_t>::min() + 1;
  if (!(frame < 9.0e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(frame);
}

AudioDecoder::Result AudioEngine::load(const std::string& path) {
  return AudioBufferCache::shared().buffer(path, sampleRate_, channels_);
}

AudioStream::Result AudioEngine::openStream(const std::string& path) {
  return AudioStream::open(path, sampleRate_, channels_);
}

void AudioEngine::start(const std::shared_ptr<AudioVoice>& voice, uint64_t generation, int64_t startFrame,
                        int64_t position, int64_t loops) {
  std::lock_guard lock(stateMutex_);
  if (suspended_.load(std::memory_order_acquire)) {
    // A card that will not reopen now is tried again at the next start; its
    // clock runs on meanwhile.
    if (device_->resume()) suspended_.store(false, std::memory_order_release);
  }
  device_->catchUp();
  mixer_->start(voice, generation, startFrame, position, loops);
  // The watcher is asleep while the device rests: it takes up watching.
  mixer_->nudge();
}

void AudioEngine::stop(const std::shared_ptr<AudioVoice>& voice) {
  std::lock_guard lock(stateMutex_);
  device_->catchUp();
  mixer_->stop(voice);
  mixer_->nudge();
}

void AudioEngine::seek(const std::shared_ptr<AudioVoice>& voice, int64_t position) {
  std::lock_guard lock(stateMutex_);
  device_->catchUp();
  mixer_->seek(voice, position);
}

}  // namespace platform
