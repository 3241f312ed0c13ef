#pragma once

// One output device and the mixer that feeds it; the process plays every
// player and system sound through one engine. The process-wide engine is
// made on first use (the sound card through SDL2, or, when no device opens,
// a virtual device on the steady clock so players still keep time); tests
// install their own, usually a VirtualAudioDevice under a ManualClock.
//
// Thread rules: any thread.

#include <memory>
#include <string>

#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioMixer.h"

namespace platform {

class AudioEngine {
 public:
  // Starts the device with a fresh mixer as its source. A device that will
  // not start is replaced by a virtual device on the steady clock.
  explicit AudioEngine(std::shared_ptr<AudioDevice> device);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  static std::shared_ptr<AudioEngine> shared();
  // Replaces the process-wide engine (null: the next shared() makes a
  // default one). Players keep the engine they were made on.
  static void setShared(std::shared_ptr<AudioEngine> engine);
  // The sound card, or a virtual device on the steady clock when none opens.
  static std::shared_ptr<AudioEngine> makeDefault();

  AudioDevice& device() { return *device_; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }

  // The device clock in seconds, and in frames.
  double deviceCurrentTime();
  int64_t deviceFrame();
  // The device frame of device time t: round(t × rate).
  int64_t frameForTime(double t) const;

  // The decoded file in this engine's format, shared with every other user.
  AudioDecoder::Result load(const std::string& path);

  // Commands to the mixer; each first brings an on-demand device up to date
  // so that it takes effect from the present frame.
  void start(const std::shared_ptr<AudioVoice>& voice, uint64_t generation, int64_t startFrame, int64_t position,
             int64_t loops);
  void stop(const std::shared_ptr<AudioVoice>& voice);
  void seek(const std::shared_ptr<AudioVoice>& voice, int64_t position);

  AudioMixer& mixer() { return *mixer_; }

 private:
  std::shared_ptr<AudioDevice> device_;
  std::shared_ptr<AudioMixer> mixer_;
  int sampleRate_;
  int channels_;
};

}  // namespace platform
