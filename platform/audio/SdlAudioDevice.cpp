#include "platform/audio/SdlAudioDevice.h"

#include <SDL.h>

#include <algorithm>

namespace platform {

std::shared_ptr<SdlAudioDevice> SdlAudioDevice::open(int preferredRate, int preferredChannels) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  SDL_AudioSpec want{};
  want.freq = preferredRate > 0 ? preferredRate : 44100;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(std::clamp(preferredChannels, 1, 8));
  want.samples = 1024;
  want.callback = &SdlAudioDevice::callback;
  auto state = std::make_unique<State>();
  want.userdata = state.get();
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  if (have.format != AUDIO_F32SYS || have.freq <= 0 || have.channels == 0) {
    SDL_CloseAudioDevice(id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  state->channels = have.channels;
  return std::shared_ptr<SdlAudioDevice>(new SdlAudioDevice(std::move(state), id, have.freq));
}

SdlAudioDevice::~SdlAudioDevice() {
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioDevice::setSource(std::shared_ptr<AudioRenderSource> source) {
  SDL_LockAudioDevice(device_);
  state_->source.swap(source);
  SDL_UnlockAudioDevice(device_);
  // The old source (if any) is released here, off the audio thread.
}

bool SdlAudioDevice::start() {
  SDL_PauseAudioDevice(device_, 0);
  return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
}

void SdlAudioDevice::stop() {
  SDL_PauseAudioDevice(device_, 1);
  // Returns only once a callback in progress has finished.
  SDL_LockAudioDevice(device_);
  SDL_UnlockAudioDevice(device_);
}

void SdlAudioDevice::callback(void* opaque, uint8_t* stream, int length) {
  auto* state = static_cast<State*>(opaque);
  auto* out = reinterpret_cast<float*>(stream);
  const int64_t frames = length / static_cast<int>(sizeof(float)) / state->channels;
  const int64_t first = state->consumed.load(std::memory_order_relaxed);
  if (state->source) {
    state->source->render(out, frames, first);
  } else {
    std::fill_n(out, frames * state->channels, 0.0f);
  }
  state->consumed.store(first + frames, std::memory_order_release);
}

}  // namespace platform
