#pragma once

// An output device without hardware: it renders exactly as far as its clock
// has advanced since the device was made, frames = floor(elapsed × rate), and
// renders only when asked (catchUp, framesConsumed, or the owner's call).
// Under a ManualClock a test decides every frame; on a steady clock it stands
// in for a sound card that cannot open, so players keep working in real time.
// What it renders can be captured whole, or watched block by block. It
// renders on demand, so the mixer waits for a stream's decoder rather than
// play silence: what it renders never depends on thread timing.
//
// Thread rules: any thread; rendering is serialised by the device's own lock,
// held only while it renders.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/dispatch/Clock.h"

namespace platform {

class VirtualAudioDevice final : public AudioDevice {
 public:
  using Tap = std::function<void(const float* frames, int64_t count, int64_t firstFrame)>;

  explicit VirtualAudioDevice(std::shared_ptr<Clock> clock, int sampleRate = 44100, int channels = 2);

  int sampleRate() const override { return sampleRate_; }
  int channels() const override { return channels_; }
  void setSource(std::shared_ptr<AudioRenderSource> source) override;
  bool start() override;
  void stop() override;
  int64_t framesConsumed() override;
  void catchUp() override;
  bool rendersOnDemand() const override { return true; }
  // While suspended the source is not called: the frames pass as silence
  // (and are captured as such).
  void suspend() override;
  bool resume() override;
  bool suspended() const;

  // Keeps every rendered sample (interleaved) from now on.
  void setCapturing(bool capturing);
  std::vector<float> captured() const;
  // Called with each rendered block, on the rendering thread, under the
  // device's lock: the tap must not call back into the device or its engine.
  void setTap(Tap tap);

 private:
  std::shared_ptr<Clock> clock_;
  const int sampleRate_;
  const int channels_;
  const double start_;
  mutable std::mutex mutex_;
  std::shared_ptr<AudioRenderSource> source_;
  bool running_ = false;
  bool suspended_ = false;
  int64_t rendered_ = 0;
  std::vector<float> scratch_;
  bool capturing_ = false;
  std::vector<float> captured_;
  Tap tap_;
};

}  // namespace platform
