#pragma once

// One output device and the mixer that feeds it; the process plays every
// player and system sound through one engine. The process-wide engine is
// made on first use (the sound card through SDL2, opened when the first sound
// starts, or, when no device opens, a virtual device on the steady clock so
// players still keep time); tests
// install their own, usually a VirtualAudioDevice under a ManualClock.
//
// The device rests while no voice plays: a watcher thread suspends it a
// moment after the last voice ends (and then releases what the mixer is done
// with), and the next start resumes it before its command is queued. The
// device clock runs on through the rest, so a start scheduled on it lands on
// its frame all the same. The watcher sleeps while the device rests.
//
// Thread rules: any thread.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioMixer.h"
#include "platform/audio/AudioStream.h"

namespace platform {

class AudioEngine {
 public:
  // Starts the device with a fresh mixer as its source, and lets it rest at
  // once. A device that will not start is replaced by a virtual device on
  // the steady clock.
  explicit AudioEngine(std::shared_ptr<AudioDevice> device);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  static std::shared_ptr<AudioEngine> shared();
  // Replaces the process-wide engine (null: the next shared() makes a
  // default one). Players keep the engine they were made on.
  static void setShared(std::shared_ptr<AudioEngine> engine);
  // The sound card, opened at the first start, or a virtual device on the
  // steady clock when none opens.
  static std::shared_ptr<AudioEngine> makeDefault();

  AudioDevice& device() { return *device_; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }

  // The device clock in seconds, and in frames.
  double deviceCurrentTime();
  int64_t deviceFrame();
  // The device frame of device time t: round(t × rate).
  int64_t frameForTime(double t) const;

  // A short file decoded whole in this engine's format, shared with every
  // other user (system sounds).
  AudioDecoder::Result load(const std::string& path);
  // A file read as it plays, in this engine's format (players).
  AudioStream::Result openStream(const std::string& path);

  // Commands to the mixer; each first brings an on-demand device up to date
  // so that it takes effect from the present frame. start resumes a resting
  // device first.
  void start(const std::shared_ptr<AudioVoice>& voice, uint64_t generation, int64_t startFrame, int64_t position,
             int64_t loops);
  void stop(const std::shared_ptr<AudioVoice>& voice);
  void seek(const std::shared_ptr<AudioVoice>& voice, int64_t position);

  // Suspends the device now when no voice plays or waits to start, and
  // releases the voices the mixer is done with. The watcher calls it; tests
  // may too.
  void suspendIfIdle();
  // Whether the device rests now.
  bool deviceSuspended() const { return suspended_.load(std::memory_order_acquire); }

  AudioMixer& mixer() { return *mixer_; }

  // How long the device keeps running after the last voice ends.
  static constexpr double kRestDelaySeconds = 0.5;

 private:
  void watch();

  std::shared_ptr<AudioDevice> device_;
  std::shared_ptr<AudioMixer> mixer_;
  int sampleRate_;
  int channels_;
  // Serialises resuming and suspending with the commands, so the device is
  // never suspended with a start queued.
  std::mutex stateMutex_;
  std::atomic<bool> suspended_{false};
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool quitting_ = false;  // under watchMutex_
  std::thread watcher_;
};

}  // namespace platform
