/*
 * Pulls a file through AudioFileReader one chunk at a time into a fresh AudioBuffer. Files too
 * long, damaged or empty are refused, and a success is handed out as an immutable shared buffer.
 */
#include "platform/audio/AudioDecoder.h"

#include <new>
#include <vector>

#include "platform/audio/AudioFileReader.h"

namespace platform {

AudioDecoder::Result AudioDecoder::decode(const std::string& path, int sampleRate, int channels) {
  auto opened = AudioFileReader::open(path, sampleRate, channels);
  if (auto* error = std::get_if<AudioFileError>(&opened)) return *error;
  auto& reader = *std::get<std::unique_ptr<AudioFileReader>>(opened);
  // At 48000 Hz the limit is 3600 × 48000 = 172,800,000 frames. It is checked against the reader's
  // stated length first, and again after each block.
  const double longestFrames = kLongestWholeSeconds * sampleRate;
  if (static_cast<double>(reader.frames()) > longestFrames) return AudioFileError::tooLong;
  try {
    auto buffer = std::make_shared<AudioBuffer>(sampleRate, channels);
    std::vector<int16_t> block(static_cast<size_t>(AudioBuffer::kChunkFrames * channels));
    for (;;) {
      // A read of kChunkFrames fills exactly one buffer chunk, so only the last chunk can be
      // partly filled.
      const int64_t got = reader.read(block.data(), AudioBuffer::kChunkFrames);
      buffer->append(block.data(), got);
      // A length only estimated may be passed by what the file holds.
      if (static_cast<double>(buffer->frames()) > longestFrames) return AudioFileError::tooLong;
      // A short read ends the loop; a read of zero frames appends nothing.
      if (got < AudioBuffer::kChunkFrames) break;
    }
    if (reader.failed()) return AudioFileError::damaged;
    if (buffer->frames() == 0) return AudioFileError::empty;
    // The reader's duration is used when it is positive; otherwise frames over rate, so 96000
    // frames at 48000 Hz give 2 s.
    buffer->setDuration(reader.duration() > 0 ? reader.duration()
                                              : static_cast<double>(buffer->frames()) / sampleRate);
    return std::shared_ptr<const AudioBuffer>(std::move(buffer));
  } catch (const std::bad_alloc&) {
    // A failed allocation is reported as tooLong, like a file past the limit.
    return AudioFileError::tooLong;
  }
}

}  // namespace platform
