#pragma once

// Decodes a whole file with libsndfile (WAV, AIFF, CAF, FLAC, Ogg Vorbis and
// Opus, MP3, ...) into an AudioBuffer at a given rate and channel count,
// resampling with libsamplerate and mapping channels (mono is copied to every
// channel; many channels mixed down to mono are averaged).
//
// Thread rules: any thread; decoding is blocking work for the caller.

#include <memory>
#include <string>
#include <variant>

#include "platform/audio/AudioBuffer.h"
#include "platform/audio/AudioFileError.h"

namespace platform {

class AudioDecoder {
 public:
  using Result = std::variant<std::shared_ptr<const AudioBuffer>, AudioFileError>;

  // path: a local file path. A folder, an empty file, a page of text, a file
  // cut short: an error, never a partial buffer.
  static Result decode(const std::string& path, int sampleRate, int channels);
};

}  // namespace platform
