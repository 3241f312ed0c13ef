#pragma once

// Decodes a whole short file (see AudioFileReader for what it reads) into an
// AudioBuffer at a given rate and channel count: for system sounds, which
// are played many times over and may overlap. Players read their file as
// they play instead (AudioStream).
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

  // The longest sound kept whole: an hour at the output rate.
  static constexpr double kLongestWholeSeconds = 3600;

  // path: a local file path. A folder, an empty file, a page of text, a file
  // cut short: an error, never a partial buffer. A sound longer than
  // kLongestWholeSeconds: tooLong.
  static Result decode(const std::string& path, int sampleRate, int channels);
};

}  // namespace platform
