#include "platform/audio/AudioEngine.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "platform/audio/AudioBufferCache.h"
#include "platform/audio/SdlAudioDevice.h"
#include "platform/audio/VirtualAudioDevice.h"

namespace platform {

namespace {
std::mutex sharedMutex;
std::shared_ptr<AudioEngine> sharedEngine;
}  // namespace

AudioEngine::AudioEngine(std::shared_ptr<AudioDevice> device) : device_(std::move(device)) {
  if (!device_) device_ = std::make_shared<VirtualAudioDevice>(std::make_shared<SteadyClock>());
  mixer_ = std::make_shared<AudioMixer>(device_->channels());
  device_->setSource(mixer_);
  if (!device_->start()) {
    // A device that will not run must not stop players: they keep time on
    // a virtual device instead.
    device_->setSource(nullptr);
    device_ = std::make_shared<VirtualAudioDevice>(std::make_shared<SteadyClock>(), device_->sampleRate(),
                                                   device_->channels());
    mixer_ = std::make_shared<AudioMixer>(device_->channels());
    device_->setSource(mixer_);
    device_->start();
  }
  sampleRate_ = device_->sampleRate();
  channels_ = device_->channels();
}

AudioEngine::~AudioEngine() {
  device_->stop();
  device_->setSource(nullptr);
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
  std::shared_ptr<AudioDevice> device = SdlAudioDevice::open();
  return std::make_shared<AudioEngine>(std::move(device));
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

void AudioEngine::start(const std::shared_ptr<AudioVoice>& voice, uint64_t generation, int64_t startFrame,
                        int64_t position, int64_t loops) {
  device_->catchUp();
  mixer_->start(voice, generation, startFrame, position, loops);
}

void AudioEngine::stop(const std::shared_ptr<AudioVoice>& voice) {
  device_->catchUp();
  mixer_->stop(voice);
}

void AudioEngine::seek(const std::shared_ptr<AudioVoice>& voice, int64_t position) {
  device_->catchUp();
  mixer_->seek(voice, position);
}

}  // namespace platform
