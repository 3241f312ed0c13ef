/*
 * Registers short files as buffers loaded whole on the engine shared at registration, and plays
 * each as a new voice. create maps load failures to status values and gives out an identifier
 * under mutex_. play copies the entry out under the lock and starts it outside. dispose removes
 * the entry; voices already started hold their own reference to the buffer.
 */
#include "platform/audio/SystemSounds.h"

#include "platform/audio/AudioFileLocation.h"

namespace platform {

SystemSounds& SystemSounds::shared() {
  static SystemSounds sounds;
  return sounds;
}

OSStatus SystemSounds::create(const URL& fileURL, SystemSoundID* outID) {
  if (!outID) return audioServicesParameterError;
  *outID = 0;
  auto path = AudioFileLocation::localPath(fileURL);
  // A URL with no local path is a parameter error.
  if (!path) return audioServicesParameterError;
  auto engine = AudioEngine::shared();
  auto result = engine->load(*path);
  if (auto* reason = std::get_if<AudioFileError>(&result)) {
    switch (*reason) {
      case AudioFileError::notAFileURL:
        return audioServicesParameterError;
      case AudioFileError::notFound:
      case AudioFileError::notARegularFile:
        return audioFileFileNotFoundError;
      default:
        return audioFileUnsupportedFileTypeError;
    }
  }
  std::lock_guard lock(mutex_);
  // Identifiers are never 0 and not reused while registered.
  while (next_ == 0 || sounds_.count(next_)) ++next_;
  SystemSoundID id = next_++;
  sounds_[id] = Sound{std::move(engine), std::get<std::shared_ptr<const AudioBuffer>>(std::move(result))};
  *outID = id;
  return audioServicesNoError;
}

void SystemSounds::play(SystemSoundID id) {
  Sound sound;
  {
    std::lock_guard lock(mutex_);
    auto it = sounds_.find(id);
    if (it == sounds_.end()) return;
    sound = it->second;
  }
  // A fresh voice for each play, so plays of one sound overlap.
  sound.engine->start(std::make_shared<AudioVoice>(sound.buffer), 1, AudioMixer::kNextFrame, 0, 0);
}

OSStatus SystemSounds::dispose(SystemSoundID id) {
  // Declared before the lock, so it is destroyed after the lock is released.
  Sound sound;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = sounds_.find(id);
  if (it == sounds_.end()) return audioServicesSystemSoundUnspecifiedError;
  sound = std::move(it->second);
  sounds_.erase(it);
  return audioServicesNoError;
}

size_t SystemSounds::registeredCount() const {
  std::lock_guard lock(mutex_);
  return sounds_.size();
}

OSStatus audioServicesCreateSystemSoundID(const URL& fileURL, SystemSoundID* outID) {
  return SystemSounds::shared().create(fileURL, outID);
}

void audioServicesPlaySystemSound(SystemSoundID id) { SystemSounds::shared().play(id); }

OSStatus audioServicesDisposeSystemSoundID(SystemSoundID id) { return SystemSounds::shared().dispose(id); }

}  // namespace platform
