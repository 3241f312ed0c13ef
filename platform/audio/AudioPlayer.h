#pragma once

// Plays one audio file on the engine's device, on the device clock:
// playAtTime(t) starts at device frame round(t × rate) exactly (a time
// already past starts at once); play() starts at the next frame the device
// renders; stop() silences at once. The file is read as it plays (see
// AudioStream): making a player reads its header and checks its ends, so a
// file that is not audio, empty, cut short or a folder fails there, in band,
// in milliseconds whatever its length. A second player on a file already
// checked reads only its header.
//
// Thread rules: any thread; calls on one player are serialised by its own
// lock, which the render thread never takes. Dropping the player ends its
// decoding thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioVoice.h"
#include "platform/foundation/URL.h"

namespace platform {

class AudioPlayer {
 public:
  // fileURL: a local file URL. None on failure, with the reason in *error
  // when given. Plays on AudioEngine::shared() unless an engine is given.
  static std::shared_ptr<AudioPlayer> make(const URL& fileURL, AudioFileError* error = nullptr);
  static std::shared_ptr<AudioPlayer> make(const URL& fileURL, std::shared_ptr<AudioEngine> engine,
                                           AudioFileError* error = nullptr);
  ~AudioPlayer();  // silences the player
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Starts decoding from the present position, so that the next play finds
  // its first frames ready; answers true.
  bool prepareToPlay();
  // Plays after the first play: 0 plays once, n plays n + 1 times, < 0
  // loops until stopped. Takes effect at the next play.
  void setNumberOfLoops(int64_t loops);
  int64_t numberOfLoops() const;

  // Length of the file in seconds.
  double duration() const;
  // The device clock in seconds (the same clock for every player of the engine).
  double deviceCurrentTime() const;

  // Position in the file in seconds, clamped to [0, duration]; while playing
  // it moves the playing stream there.
  void setCurrentTime(double seconds);
  double currentTime() const;
  // From play until stop or the natural end of the last loop.
  bool isPlaying() const;

  // Starts at the next rendered frame; when already playing, nothing.
  bool play();
  // Starts at the device frame of device time t; a time already past starts
  // at once. A non-finite or out-of-range t answers false and plays nothing.
  // When already playing, nothing (answers true).
  bool playAtTime(double t);
  // Silent from the next rendered frame; the position stays where it was.
  void stop();

 private:
  AudioPlayer(std::shared_ptr<AudioEngine> engine, std::shared_ptr<AudioStream> stream);
  bool startLocked(int64_t startFrame);
  bool playingLocked() const;

  std::shared_ptr<AudioEngine> engine_;
  std::shared_ptr<AudioStream> stream_;
  std::shared_ptr<AudioVoice> voice_;
  mutable std::mutex mutex_;
  int64_t loops_ = 0;
  int64_t position_ = 0;  // frames, while not playing
  uint64_t generation_ = 0;
  bool playing_ = false;
};

}  // namespace platform
