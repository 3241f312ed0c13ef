/*
 * Maps each AudioFileError to a short English phrase for messages.
 */
#include "platform/audio/AudioFileError.h"

namespace platform {

const char* describe(AudioFileError error) {
  switch (error) {
    case AudioFileError::notAFileURL:
      return "not a file URL";
    case AudioFileError::notFound:
      return "no such file";
    case AudioFileError::notARegularFile:
      return "not a regular file";
    case AudioFileError::notAudio:
      return "not an audio file";
    case AudioFileError::damaged:
      return "damaged audio file";
    case AudioFileError::empty:
      return "empty audio file";
    case AudioFileError::tooLong:
      return "audio file too long";
  }
  // The switch has no default, so a value outside the enumerators, such as one cast from an int,
  // falls through to here.
  return "unknown";
}

}  // namespace platform
