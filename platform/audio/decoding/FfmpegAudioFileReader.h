#pragma once

// AudioFileReader over FFmpeg (libavformat, libavcodec, libswresample),
// built into the decoding module. Reads
// WAV, AIFF, CAF, FLAC, Ogg (Vorbis, Opus, FLAC), MP3, and AAC or ALAC in
// MP4/M4A or ADTS. open() reads the header (format, length, channels, rate)
// and checks that a file declaring its length really holds it, which costs a
// seek and a few packets, never the whole file. read() then decodes onward,
// converted to the output rate and channel count as 16-bit interleaved
// frames (mono is copied to every channel, many channels mixed to mono are
// averaged); seek() moves to any output frame.
//
// Thread rules: one thread at a time (the owner's); blocking work for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/AudioFileReader.h"

namespace platform {

class FfmpegAudioFileReader final : public AudioFileReader {
 public:

  // path: a local file. checkedBefore: this very file (same size and
  // modification time) was opened successfully before, so its end need not
  // be checked again.
  static Result open(const std::string& path, int sampleRate, int channels, bool checkedBefore = false);
  ~FfmpegAudioFileReader() override;

  int sampleRate() const override { return outRate_; }
  int channels() const override { return outChannels_; }
  // The source's length in seconds, as its header declares it (or, for MP3
  // and ADTS streams, as estimated from its size).
  double duration() const override { return duration_; }
  // The same length in output frames.
  int64_t frames() const override { return frames_; }
  // The output frame read() gives next.
  int64_t position() const override { return position_; }

  // Decodes up to `count` frames into out (count × channels() values);
  // answers how many were written: fewer only at the end of the stream, or
  // where the file breaks off (then failed() is true).
  int64_t read(int16_t* out, int64_t count) override;
  // Moves to output frame `frame` (clamped at 0). False when the file
  // cannot seek there; the reader is then at its end.
  bool seek(int64_t frame) override;
  bool failed() const override { return failed_; }

 private:
  struct Context;
  explicit FfmpegAudioFileReader(std::unique_ptr<Context> context);
  static std::variant<std::unique_ptr<Context>, AudioFileError> openContext(const std::string& path,
                                                                           bool ignoreLength);
  // Decodes the next frame into pending_; false at the end.
  bool decodeMore();
  std::optional<AudioFileError> verify(bool checkEnd);

  std::unique_ptr<Context> context_;
  int outRate_ = 0;
  int outChannels_ = 0;
  double duration_ = 0;
  int64_t frames_ = 0;
  int64_t position_ = 0;
  bool failed_ = false;
  bool ended_ = false;
  // Decoded output not yet read, from pendingOffset_ on (frames).
  std::vector<int16_t> pending_;
  int64_t pendingOffset_ = 0;
  // Output frames still to drop after a seek, to land on the exact frame;
  // -1 until the first decoded frame after the seek tells where it landed.
  int64_t skip_ = 0;
  int64_t seekTarget_ = 0;
  std::vector<int16_t> converted_;
};

}  // namespace platform
