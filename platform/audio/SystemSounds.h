#pragma once

// System sounds: short files registered once and played fire-and-forget on
// the audio engine. Each play starts a fresh stream, so plays may overlap.
//
// Thread rules: any thread. play returns at once; the sound plays on the
// engine's render thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/AudioBuffer.h"
#include "platform/audio/AudioEngine.h"
#include "platform/foundation/URL.h"

namespace platform {

using SystemSoundID = uint32_t;
using OSStatus = int32_t;

// Status values.
constexpr OSStatus audioServicesNoError = 0;
constexpr OSStatus audioServicesParameterError = -50;                 // not a file URL
constexpr OSStatus audioFileFileNotFoundError = -43;                  // nothing there, or a folder
constexpr OSStatus audioFileUnsupportedFileTypeError = 0x7479703f;    // not audio, empty or damaged
constexpr OSStatus audioServicesSystemSoundUnspecifiedError = -1500;  // no such sound

class SystemSounds {
 public:
  static SystemSounds& shared();

  // Registers the file; on success *outID is a new non-zero identifier and
  // the answer is 0. On failure *outID is 0 and the answer is non-zero.
  // Plays on AudioEngine::shared() as it is at registration.
  OSStatus create(const URL& fileURL, SystemSoundID* outID);
  // Starts the sound and returns at once; an unknown identifier: nothing.
  void play(SystemSoundID id);
  // Releases the sound (plays already started finish). Unknown: an error.
  OSStatus dispose(SystemSoundID id);
  size_t registeredCount() const;

 private:
  struct Sound {
    std::shared_ptr<AudioEngine> engine;
    std::shared_ptr<const AudioBuffer> buffer;
  };
  mutable std::mutex mutex_;
  std::map<SystemSoundID, Sound> sounds_;
  SystemSoundID next_ = 1;
};

// The platform's system-sound calls, on SystemSounds::shared().
OSStatus audioServicesCreateSystemSoundID(const URL& fileURL, SystemSoundID* outID);
void audioServicesPlaySystemSound(SystemSoundID id);
OSStatus audioServicesDisposeSystemSoundID(SystemSoundID id);

}  // namespace platform
