/*
 * Drives an SDL audio device in 32-bit float: the callback has the source render each buffer and
 * advances a frame counter kept in a State that SDL's thread shares. openWith starts SDL's audio
 * subsystem, opens the device with the callback and State, and keeps the granted spec so that
 * resume reopens it the same way. suspend closes the device and records the frame and the time;
 * framesConsumed then extrapolates on the steady clock, and resume seeds the counter from there.
 * Each successful openWith is matched by SDL_QuitSubSystem in the destructor, and each failed one
 * on its way out.
 */
#include "platform/audio/SdlAudioDevice.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::shared_ptr<SdlAudioDevice> SdlAudioDevice::open(int preferredRate, int preferredChannels) {
  SDL_AudioSpec want{};
  want.freq = preferredRate > 0 ? preferredRate : 44100;
  want.channels = static_cast<Uint8>(std::clamp(preferredChannels, 1, 8));
  // open lets SDL change the rate and channels; openExactly allows no change.
  return openWith(want, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE, 0);
}

std::shared_ptr<SdlAudioDevice> SdlAudioDevice::openExactly(int rate, int channels, int64_t firstFrame) {
  SDL_AudioSpec want{};
  want.freq = rate > 0 ? rate : 44100;
  want.channels = static_cast<Uint8>(std::clamp(channels, 1, 8));
  return openWith(want, 0, firstFrame);
}

std::shared_ptr<SdlAudioDevice> SdlAudioDevice::openWith(SDL_AudioSpec want, int allowedChanges, int64_t firstFrame) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  want.format = AUDIO_F32SYS;
  want.samples = 1024;
  want.callback = &SdlAudioDevice::callback;
  auto state = std::make_unique<State>();
  // Seeded before the device opens, so the first callback starts at firstFrame.
  state->consumed.store(firstFrame, std::memory_order_relaxed);
  want.userdata = state.get();
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowedChanges);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // Rejected unless the samples are floats, since the callback writes floats.
  if (have.format != AUDIO_F32SYS || have.freq <= 0 || have.channels == 0) {
    SDL_CloseAudioDevice(id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  state->channels = have.channels;
  // Reopened later in exactly the granted format.
  SDL_AudioSpec granted = want;
  granted.freq = have.freq;
  granted.channels = have.channels;
  granted.samples = have.samples;
  return std::shared_ptr<SdlAudioDevice>(new SdlAudioDevice(std::move(state), id, granted));
}

SdlAudioDevice::~SdlAudioDevice() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioDevice::setSource(std::shared_ptr<AudioRenderSource> source) {
  std::lock_guard lock(mutex_);
  // Locking the device keeps the callback from rendering during the swap; the old source moves
  // into the local copy.
  if (device_ != 0) SDL_LockAudioDevice(device_);
  state_->source.swap(source);
  if (device_ != 0) SDL_UnlockAudioDevice(device_);
  // The old source (if any) is released here, off the audio thread.
}

bool SdlAudioDevice::start() {
  {
    std::lock_guard lock(mutex_);
    if (device_ != 0) {
      SDL_PauseAudioDevice(device_, 0);
      running_ = SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
      return running_;
    }
  }
  // A suspended card is started by reopening it.
  return resume();
}

void SdlAudioDevice::stop() {
  std::lock_guard lock(mutex_);
  running_ = false;
  if (device_ == 0) return;
  SDL_PauseAudioDevice(device_, 1);
  // Returns only once a callback in progress has finished.
  SDL_LockAudioDevice(device_);
  SDL_UnlockAudioDevice(device_);
}

int64_t SdlAudioDevice::restingFrameLocked() const {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - suspendedAt_).count();
  // Suspended at 88200, then 0.5 s at 48000, gives 88200 + 24000 = 112200.
  return framesAtSuspend_ + static_cast<int64_t>(std::floor(std::max(elapsed, 0.0) * sampleRate_));
}

int64_t SdlAudioDevice::framesConsumed() {
  std::lock_guard lock(mutex_);
  if (device_ == 0) return restingFrameLocked();
  return state_->consumed.load(std::memory_order_acquire);
}

void SdlAudioDevice::suspend() {
  std::lock_guard lock(mutex_);
  if (device_ == 0) return;
  // Joins SDL's audio thread: no callback runs once it returns.
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  // Read after the close, when no callback can advance it any more.
  framesAtSuspend_ = state_->consumed.load(std::memory_order_acquire);
  suspendedAt_ = std::chrono::steady_clock::now();
}

bool SdlAudioDevice::resume() {
  std::lock_guard lock(mutex_);
  if (device_ != 0) return true;
  SDL_AudioSpec want = spec_;
  want.userdata = state_.get();
  // No format change allowed: SDL converts if the card now differs, so the
  // mixer and every stream keep their rate and channels.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (id == 0) return false;
  // SDL opens a device paused, so this store lands before the first callback, which runs only
  // after the unpause below.
  state_->consumed.store(restingFrameLocked(), std::memory_order_release);
  device_ = id;
  SDL_PauseAudioDevice(device_, 0);
  running_ = true;
  return true;
}

bool SdlAudioDevice::suspended() {
  std::lock_guard lock(mutex_);
  return device_ == 0;
}

void SdlAudioDevice::callback(void* opaque, uint8_t* stream, int length) {
  auto* state = static_cast<State*>(opaque);
  auto* out = reinterpret_cast<float*>(stream);
  // 8192 bytes in stereo gives 8192 / 4 / 2 = 1024 frames.
  const int64_t frames = length / static_cast<int>(sizeof(float)) / state->channels;
  // A relaxed load is enough: while the device plays, only the callback stores the counter.
  const int64_t first = state->consumed.load(std::memory_order_relaxed);
  if (state->source) {
    state->source->render(out, frames, first);
  } else {
    // With no source, the card plays silence.
    std::fill_n(out, frames * state->channels, 0.0f);
  }
  state->consumed.store(first + frames, std::memory_order_release);
}

}  // namespace platform
