#pragma once

// The sound card through SDL2 (or SDL's "dummy" driver where there is none):
// 32-bit float samples, the rate and channel count the device grants (it may
// differ from the one asked for; decoded files are resampled to it). While
// suspended the card is closed, so no audio thread wakes; its clock then
// runs on the steady clock from the frame it had reached, and the card
// reopens in the same format on resume.
//
// Thread rules: any thread. The source is called on SDL's audio thread.

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio/AudioDevice.h"

namespace platform {

class SdlAudioDevice final : public AudioDevice {
 public:
  // None when SDL's audio cannot start or no device opens.
  static std::shared_ptr<SdlAudioDevice> open(int preferredRate = 44100, int preferredChannels = 2);
  // The card in exactly this format (SDL converts when the card differs),
  // its clock starting at firstFrame. None when it cannot open.
  static std::shared_ptr<SdlAudioDevice> openExactly(int rate, int channels, int64_t firstFrame);
  ~SdlAudioDevice() override;

  int sampleRate() const override { return sampleRate_; }
  int channels() const override { return channels_; }
  void setSource(std::shared_ptr<AudioRenderSource> source) override;
  bool start() override;
  void stop() override;
  int64_t framesConsumed() override;
  void suspend() override;
  bool resume() override;
  // Whether the card is closed now (for tests).
  bool suspended();

 private:
  // What SDL's audio thread sees; made before the device opens.
  struct State {
    std::shared_ptr<AudioRenderSource> source;  // changed only with the device locked
    std::atomic<int64_t> consumed{0};
    int channels = 0;
  };
  SdlAudioDevice(std::unique_ptr<State> state, uint32_t id, const SDL_AudioSpec& spec)
      : state_(std::move(state)), device_(id), spec_(spec), sampleRate_(spec.freq), channels_(state_->channels) {}
  static std::shared_ptr<SdlAudioDevice> openWith(SDL_AudioSpec want, int allowedChanges, int64_t firstFrame);
  static void callback(void* state, uint8_t* stream, int length);
  int64_t restingFrameLocked() const;

  std::unique_ptr<State> state_;
  std::mutex mutex_;  // device_, the suspension; never taken by the audio thread
  uint32_t device_;   // 0 while suspended
  SDL_AudioSpec spec_;
  int sampleRate_;
  int channels_;
  bool running_ = false;
  int64_t framesAtSuspend_ = 0;
  std::chrono::steady_clock::time_point suspendedAt_;
};

}  // namespace platform
