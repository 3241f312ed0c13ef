#pragma once

// The sound card opened the first time a sound starts, not when the engine
// is made: opening it (SDL's audio drivers, a card that may take a while to
// answer or not be there at all) costs nothing at launch. Until then the
// device has a fixed format (the one asked for; SDL converts where the card
// differs) and rests: its clock runs on the steady clock from frame 0. The
// first resume opens the card with its clock at the frame reached, so a start
// scheduled on the resting clock lands on its frame all the same. A card that
// will not open is replaced, once and for good, by a virtual device on the
// steady clock continuing the same frame count, so players keep time.
// After that every call goes to the card (or its stand-in).
//
// Thread rules: any thread. The source is called on the card's audio thread
// (or, for the stand-in, on whichever thread brings it up to date).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio/AudioDevice.h"

namespace platform {

class DeferredAudioDevice final : public AudioDevice {
 public:
  // How the card is opened: in exactly this format, its clock starting at
  // the given frame; null when it cannot open.
  using Opener = std::function<std::shared_ptr<AudioDevice>(int rate, int channels, int64_t firstFrame)>;

  // The sound card through SDL.
  DeferredAudioDevice(int sampleRate = 44100, int channels = 2);
  DeferredAudioDevice(int sampleRate, int channels, Opener opener);

  int sampleRate() const override { return sampleRate_; }
  int channels() const override { return channels_; }
  void setSource(std::shared_ptr<AudioRenderSource> source) override;
  bool start() override;
  void stop() override;
  int64_t framesConsumed() override;
  void catchUp() override;
  // A sound card never waits (nor does its stand-in, which plays to no one).
  bool rendersOnDemand() const override { return false; }
  void suspend() override;
  bool resume() override;

  // Whether the card (or its stand-in) has been opened (for tests).
  bool opened();
  // Whether the card would not open and a virtual device stands in (for tests).
  bool standingIn();

 private:
  // The device once opened; null before.
  std::shared_ptr<AudioDevice> openedDevice();
  int64_t restingFrameLocked() const;

  const int sampleRate_;
  const int channels_;
  Opener opener_;
  const std::chrono::steady_clock::time_point createdAt_;
  std::mutex mutex_;  // everything below
  std::shared_ptr<AudioRenderSource> source_;
  bool running_ = false;
  std::shared_ptr<AudioDevice> device_;
  bool standingIn_ = false;
  // Frames the stand-in's own count is behind this device's clock.
  int64_t standInOffset_ = 0;
};

}  // namespace platform
