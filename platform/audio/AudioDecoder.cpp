#include "platform/audio/AudioDecoder.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <vector>

namespace platform {

namespace {

constexpr sf_count_t kReadFrames = 4096;

struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
struct ResamplerDeleter {
  void operator()(SRC_STATE* state) const { src_delete(state); }
};

// Maps one block of interleaved frames from `from` channels to `to`.
void mapChannels(const float* in, int from, float* out, int to, int64_t frames) {
  for (int64_t f = 0; f < frames; ++f) {
    const float* src = in + f * from;
    float* dst = out + f * to;
    if (from == to) {
      std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(to));
    } else if (from == 1) {
      for (int c = 0; c < to; ++c) dst[c] = src[0];
    } else if (to == 1) {
      float sum = 0;
      for (int c = 0; c < from; ++c) sum += src[c];
      dst[0] = sum / static_cast<float>(from);
    } else {
      for (int c = 0; c < to; ++c) dst[c] = c < from ? src[c] : 0.0f;
    }
  }
}

// The longest sound kept in memory whole, at the output rate: an hour. A
// small file can declare far more (hours of compressed silence, or a low
// sample rate resampled up), and decoding it would take all memory.
constexpr double kLongestDecodedSeconds = 3600;

// The containers sounds come in; libsndfile also reads a dozen others by
// their content, whatever a file's name, and none of them is ours to play.
bool isAcceptedContainer(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
      return true;
    default:
      return false;
  }
}

// Sizes written by programs that stream a WAV file and cannot go back to
// fill them in: the data runs to the end of the file, whatever its length.
bool isStreamingPlaceholder(unsigned long long size) {
  return size == 0xFFFFFFFFull || size == 0x7FFFFFFFull || size == 0x7FFFF000ull;
}

// libsndfile opens a PCM container whose data chunk runs past the end of the
// file, shortening it silently; its log is where the cut shows.
bool logShowsCutData(SNDFILE* file) {
  std::vector<char> log(16384, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
  const char* line = log.data();
  while (*line) {
    const char* end = std::strchr(line, '\n');
    size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
    std::string text(line, length);
    text.erase(0, text.find_first_not_of(' '));
    bool dataChunk = text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0;
    if (dataChunk && text.find("should be") != std::string::npos) {
      // "data : <declared> (should be <present>)"
      const size_t colon = text.find(':');
      const unsigned long long declared =
          colon == std::string::npos ? 0 : std::strtoull(text.c_str() + colon + 1, nullptr, 10);
      if (!isStreamingPlaceholder(declared)) return true;
    }
    if (!end) break;
    line = end + 1;
  }
  return false;
}

bool isMpeg(int format) { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG; }

// Decodes every frame of an open file, converted to the output rate and
// channels. Stops with tooLong once the output passes longestFrames.
AudioDecoder::Result decodeAll(SNDFILE* sound, const SF_INFO& info, int sampleRate, int channels, SRC_STATE* resampler,
                               double longestFrames) {
  const bool resample = resampler != nullptr;
  const double ratio = static_cast<double>(sampleRate) / info.samplerate;
  auto buffer = std::make_shared<AudioBuffer>(sampleRate, channels);
  std::vector<float> raw(static_cast<size_t>(kReadFrames * info.channels));
  std::vector<float> mapped(static_cast<size_t>(kReadFrames * channels));
  const int64_t outCapacity = static_cast<int64_t>(kReadFrames * ratio) + 64;
  std::vector<float> converted(resample ? static_cast<size_t>(outCapacity * channels) : 0);

  int64_t read = 0;
  bool end = false;
  while (!end) {
    sf_count_t got = sf_readf_float(sound, raw.data(), kReadFrames);
    if (got < 0) got = 0;
    end = got < kReadFrames;
    read += got;
    mapChannels(raw.data(), info.channels, mapped.data(), channels, got);
    if (!resample) {
      buffer->append(mapped.data(), got);
      if (static_cast<double>(buffer->frames()) > longestFrames) return AudioFileError::tooLong;
      continue;
    }
    SRC_DATA data{};
    data.data_in = mapped.data();
    data.input_frames = got;
    data.src_ratio = ratio;
    data.end_of_input = end ? 1 : 0;
    // Drain: at the end of input the converter may hold more than one block.
    do {
      data.data_out = converted.data();
      data.output_frames = outCapacity;
      if (src_process(resampler, &data) != 0) return AudioFileError::damaged;
      buffer->append(converted.data(), data.output_frames_gen);
      if (static_cast<double>(buffer->frames()) > longestFrames) return AudioFileError::tooLong;
      data.data_in += data.input_frames_used * channels;
      data.input_frames -= data.input_frames_used;
    } while (data.input_frames > 0 || (end && data.output_frames_gen > 0));
  }

  if (sf_error(sound) != SF_ERR_NO_ERROR) return AudioFileError::damaged;
  // An MPEG stream's length is only estimated from the file size (a large
  // tag, such as cover art, inflates it), so there a shortfall proves
  // nothing: a cut MPEG file plays what it holds. Every other container
  // declares its length, and a shortfall means the file was cut.
  const bool lengthDeclared =
      !isMpeg(info.format) && info.frames > 0 && info.frames < std::numeric_limits<sf_count_t>::max() / 2;
  if (read == 0) return lengthDeclared ? AudioFileError::damaged : AudioFileError::empty;
  if (lengthDeclared && read < info.frames) return AudioFileError::damaged;
  if (buffer->frames() == 0) return AudioFileError::empty;
  buffer->setDuration(static_cast<double>(read) / info.samplerate);
  return std::shared_ptr<const AudioBuffer>(std::move(buffer));
}

}  // namespace

AudioDecoder::Result AudioDecoder::decode(const std::string& path, int sampleRate, int channels) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return AudioFileError::notFound;
  if (!std::filesystem::is_regular_file(status)) return AudioFileError::notARegularFile;
  if (std::filesystem::file_size(path, ec) == 0 || ec) return AudioFileError::empty;
  if (sampleRate <= 0 || channels <= 0) return AudioFileError::notAudio;

  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return AudioFileError::notAudio;
  if (info.channels <= 0 || info.samplerate <= 0 || !isAcceptedContainer(info.format)) {
    return AudioFileError::notAudio;
  }
  if (logShowsCutData(file.get())) return AudioFileError::damaged;
  // Floats beyond full scale are clipped when stored, not wrapped.
  sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

  const bool resample = info.samplerate != sampleRate;
  const double ratio = static_cast<double>(sampleRate) / info.samplerate;
  if (resample && !src_is_valid_ratio(ratio)) return AudioFileError::notAudio;
  const double longestFrames = kLongestDecodedSeconds * sampleRate;
  // A length the file declares is refused before any decoding (an MPEG
  // stream's is only an estimate); what a file really holds is watched
  // while decoding.
  if (!isMpeg(info.format) && info.frames > 0 && static_cast<double>(info.frames) * ratio > longestFrames) {
    return AudioFileError::tooLong;
  }
  std::unique_ptr<SRC_STATE, ResamplerDeleter> resampler;
  if (resample) {
    int error = 0;
    resampler.reset(src_new(SRC_SINC_FASTEST, channels, &error));
    if (!resampler) return AudioFileError::notAudio;
  }

  try {
    return decodeAll(file.get(), info, sampleRate, channels, resampler.get(), longestFrames);
  } catch (const std::bad_alloc&) {
    return AudioFileError::tooLong;
  }
}

}  // namespace platform
