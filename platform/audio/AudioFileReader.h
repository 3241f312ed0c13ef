#pragma once

// Reads one audio file: WAV, AIFF, CAF, FLAC, Ogg (Vorbis, Opus, FLAC), MP3,
// and AAC or ALAC in MP4/M4A or ADTS. open() reads the header (format,
// length, channels, rate) and checks that a file declaring its length really
// holds it, which costs a seek and a few packets, never the whole file.
// read() then decodes onward, converted to the output rate and channel count
// as 16-bit interleaved frames (mono is copied to every channel, many
// channels mixed to mono are averaged); seek() moves to any output frame.
//
// The decoding library (FFmpeg, and the hundred libraries it brings) lives in
// a small module (platform/audio/decoding) that open() loads the first time a
// file is read, so that launching the program does not load it.
//
// Thread rules: open from any thread; a reader is used by one thread at a
// time (its owner's); blocking work for it.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/audio/AudioFileError.h"

namespace platform {

class AudioFileReader {
 public:
  using Result = std::variant<std::unique_ptr<AudioFileReader>, AudioFileError>;

  // The longest length a file may declare: more is taken for a broken
  // header, not a sound.
  static constexpr double kLongestSeconds = 24 * 3600;

  // path: a local file. checkedBefore: this very file (same size and
  // modification time) was opened successfully before, so its end need not
  // be checked again. notAudio when the decoding module cannot be loaded.
  static Result open(const std::string& path, int sampleRate, int channels, bool checkedBefore = false);

  virtual ~AudioFileReader() = default;

  virtual int sampleRate() const = 0;
  virtual int channels() const = 0;
  // The source's length in seconds, as its header declares it (estimated
  // from the size for MP3, counted frame by frame for ADTS).
  virtual double duration() const = 0;
  // The same length in output frames.
  virtual int64_t frames() const = 0;
  // The output frame read() gives next.
  virtual int64_t position() const = 0;
  // Decodes up to `count` frames into out (count × channels() values);
  // answers how many were written: fewer only at the end of the stream, or
  // where the file breaks off (then failed() is true).
  virtual int64_t read(int16_t* out, int64_t count) = 0;
  // Moves to output frame `frame` (clamped at 0). False when the file
  // cannot seek there; the reader is then at its end.
  virtual bool seek(int64_t frame) = 0;
  virtual bool failed() const = 0;
};

}  // namespace platform
