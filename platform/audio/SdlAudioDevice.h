#pragma once

// The sound card through SDL2 (or SDL's "dummy" driver where there is none):
// 32-bit float samples, the rate and channel count the device grants (it may
// differ from the one asked for; decoded files are resampled to it).
//
// Thread rules: any thread. The source is called on SDL's audio thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/AudioDevice.h"

namespace platform {

class SdlAudioDevice final : public AudioDevice {
 public:
  // None when SDL's audio cannot start or no device opens.
  static std::shared_ptr<SdlAudioDevice> open(int preferredRate = 44100, int preferredChannels = 2);
  ~SdlAudioDevice() override;

  int sampleRate() const override { return sampleRate_; }
  int channels() const override { return channels_; }
  void setSource(std::shared_ptr<AudioRenderSource> source) override;
  bool start() override;
  void stop() override;
  int64_t framesConsumed() override { return state_->consumed.load(std::memory_order_acquire); }

 private:
  // What SDL's audio thread sees; made before the device opens.
  struct State {
    std::shared_ptr<AudioRenderSource> source;  // changed only with the device locked
    std::atomic<int64_t> consumed{0};
    int channels = 0;
  };
  SdlAudioDevice(std::unique_ptr<State> state, uint32_t id, int rate)
      : state_(std::move(state)), device_(id), sampleRate_(rate), channels_(state_->channels) {}
  static void callback(void* state, uint8_t* stream, int length);

  std::unique_ptr<State> state_;
  uint32_t device_;
  int sampleRate_;
  int channels_;
};

}  // namespace platform
