#include "platform/audio/decoding/FfmpegAudioFileReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace platform {

namespace {

// The containers sounds come in; FFmpeg reads a hundred others by their
// content, whatever a file's name, and none of them is ours to play.
bool isAcceptedContainer(const char* names) {
  static constexpr std::string_view accepted[] = {"wav", "aiff", "caf", "flac", "ogg", "mp3", "mov", "mp4", "m4a", "aac"};
  std::string_view all(names ? names : "");
  while (!all.empty()) {
    const size_t comma = all.find(',');
    const std::string_view name = all.substr(0, comma);
    if (std::find(std::begin(accepted), std::end(accepted), name) != std::end(accepted)) return true;
    if (comma == std::string_view::npos) break;
    all.remove_prefix(comma + 1);
  }
  return false;
}

bool hasName(const char* names, std::string_view wanted) {
  std::string_view all(names ? names : "");
  return all == wanted || all.rfind(std::string(wanted) + ",", 0) == 0;
}

// Sizes written by programs that stream a WAV file and cannot go back to
// fill them in: the data runs to the end of the file, whatever its length.
bool isStreamingPlaceholder(uint64_t bytes) { return bytes == 0x7FFFFFFF || bytes == 0x7FFFF000; }

constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;
constexpr int kMostChannels = 64;

// Maps interleaved frames from `from` channels to `to`.
void mapChannels(const int16_t* in, int from, int16_t* out, int to, int64_t frames) {
  if (from == to) {
    std::memcpy(out, in, sizeof(int16_t) * static_cast<size_t>(frames * to));
    return;
  }
  for (int64_t f = 0; f < frames; ++f) {
    const int16_t* src = in + f * from;
    int16_t* dst = out + f * to;
    if (from == 1) {
      for (int c = 0; c < to; ++c) dst[c] = src[0];
    } else if (to == 1) {
      int sum = 0;
      for (int c = 0; c < from; ++c) sum += src[c];
      dst[0] = static_cast<int16_t>(sum / from);
    } else {
      for (int c = 0; c < to; ++c) dst[c] = c < from ? src[c] : 0;
    }
  }
}

}  // namespace

struct FfmpegAudioFileReader::Context {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  AVRational timeBase{1, 1};
  int64_t startTime = 0;
  int inChannels = 0;
  bool draining = false;
  // The input format the resampler was set up for.
  int resamplerFormat = -1;
  int resamplerRate = 0;
  // What opened it, so that a return to the start can open it afresh.
  std::string path;
  bool ignoreLength = false;
  double duration = 0;
  bool estimated = false;

  ~Context() {
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

namespace {

// A WAV file's data chunk: where it starts and the size it declares.
struct WavData {
  int64_t offset = 0;
  uint64_t size = 0;
};

std::optional<WavData> wavData(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::optional<WavData> found;
  unsigned char header[12];
  if (std::fread(header, 1, 12, file) == 12 && std::memcmp(header, "RIFF", 4) == 0 &&
      std::memcmp(header + 8, "WAVE", 4) == 0) {
    unsigned char chunk[8];
    for (int i = 0; i < 64 && std::fread(chunk, 1, 8, file) == 8; ++i) {
      const uint64_t size = uint64_t{chunk[4]} | uint64_t{chunk[5]} << 8 | uint64_t{chunk[6]} << 16 |
                            uint64_t{chunk[7]} << 24;
      if (std::memcmp(chunk, "data", 4) == 0) {
        found = WavData{static_cast<int64_t>(std::ftell(file)), size};
        break;
      }
      if (std::fseek(file, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(file);
  return found;
}

}  // namespace

FfmpegAudioFileReader::FfmpegAudioFileReader(std::unique_ptr<Context> context) : context_(std::move(context)) {}

FfmpegAudioFileReader::~FfmpegAudioFileReader() = default;

// Opens the container and the decoder, and reads the length.
std::variant<std::unique_ptr<FfmpegAudioFileReader::Context>, AudioFileError> FfmpegAudioFileReader::openContext(
    const std::string& path, bool ignoreLength) {
  auto context = std::make_unique<Context>();
  context->path = path;
  context->ignoreLength = ignoreLength;
  AVDictionary* options = nullptr;
  if (ignoreLength) av_dict_set(&options, "ignore_length", "1", 0);
  const int opened = avformat_open_input(&context->format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return AudioFileError::notAudio;
  AVFormatContext* format = context->format;
  if (!isAcceptedContainer(format->iformat->name)) return AudioFileError::notAudio;
  if (avformat_find_stream_info(format, nullptr) < 0) return AudioFileError::notAudio;
  const AVCodec* decoder = nullptr;
  context->stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (context->stream < 0 || !decoder) return AudioFileError::notAudio;
  AVStream* stream = format->streams[context->stream];
  const AVCodecParameters* parameters = stream->codecpar;
  if (parameters->sample_rate < kLowestRate || parameters->sample_rate > kHighestRate) {
    return AudioFileError::notAudio;
  }
  if (parameters->ch_layout.nb_channels < 1 || parameters->ch_layout.nb_channels > kMostChannels) {
    return AudioFileError::notAudio;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != context->stream) format->streams[i]->discard = AVDISCARD_ALL;
  }
  // The length: the stream's own when it declares one, else the
  // container's (estimated from the size for MP3 and ADTS streams).
  context->timeBase = stream->time_base;
  context->startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  double duration = -1;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) {
    duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  } else if (format->duration != AV_NOPTS_VALUE && format->duration >= 0) {
    duration = static_cast<double>(format->duration) / AV_TIME_BASE;
  }
  context->duration = duration >= 0 ? duration : 0;
  context->estimated = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE ||
                       hasName(format->iformat->name, "mp3") || hasName(format->iformat->name, "aac") ||
                       ignoreLength;

  context->codec = avcodec_alloc_context3(decoder);
  if (!context->codec || avcodec_parameters_to_context(context->codec, parameters) < 0) {
    return AudioFileError::notAudio;
  }
  context->codec->thread_count = 1;
  context->codec->pkt_timebase = stream->time_base;
  if (avcodec_open2(context->codec, decoder, nullptr) < 0) return AudioFileError::notAudio;
  context->packet = av_packet_alloc();
  context->frame = av_frame_alloc();
  if (!context->packet || !context->frame) return AudioFileError::notAudio;
  context->inChannels = parameters->ch_layout.nb_channels;
  return context;
}

AudioFileReader::Result FfmpegAudioFileReader::open(const std::string& path, int sampleRate, int channels,
                                              bool checkedBefore) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return AudioFileError::notFound;
  if (!S_ISREG(st.st_mode)) return AudioFileError::notARegularFile;
  if (st.st_size == 0) return AudioFileError::empty;
  if (sampleRate <= 0 || channels <= 0) return AudioFileError::notAudio;
  static std::once_flag quiet;
  // The library would write its warnings to standard error; every failure
  // is answered in band instead.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  auto opened = openContext(path, false);
  if (auto* error = std::get_if<AudioFileError>(&opened)) return *error;
  auto context = std::get<0>(std::move(opened));
  // Plain samples whose data chunk the file holds whole need no look at
  // their last second: every byte the header counts is there, and each is
  // a sample. Decoding the end and starting again would double the open.
  bool wholeSamples = false;
  if (hasName(context->format->iformat->name, "wav")) {
    // A WAV file's data chunk declares its size. A size past the end of the
    // file is a file cut short, unless it is one of the placeholders written
    // by programs that stream a WAV file and cannot go back to fill it in:
    // then the data runs to the end of the file, whatever its length.
    if (auto data = wavData(path)) {
      if (isStreamingPlaceholder(data->size) || data->size == 0xFFFFFFFFull) {
        opened = openContext(path, true);
        if (auto* error = std::get_if<AudioFileError>(&opened)) return *error;
        context = std::get<0>(std::move(opened));
      } else if (data->offset + static_cast<int64_t>(data->size) > static_cast<int64_t>(st.st_size)) {
        return AudioFileError::damaged;
      } else {
        const AVCodecDescriptor* codec = avcodec_descriptor_get(context->codec->codec_id);
        wholeSamples = codec != nullptr && std::string_view(codec->name).starts_with("pcm_");
      }
    }
  }
  if (hasName(context->format->iformat->name, "aac")) {
    // A bare ADTS stream declares no length, and the estimate from its size
    // is far off: its frames are counted (headers only, nothing decoded).
    Context& c = *context;
    int64_t total = 0;
    while (av_read_frame(c.format, c.packet) >= 0) {
      if (c.packet->stream_index == c.stream && c.packet->duration > 0) total += c.packet->duration;
      av_packet_unref(c.packet);
    }
    const double counted = static_cast<double>(total) * av_q2d(c.timeBase);
    opened = openContext(path, false);
    if (auto* error = std::get_if<AudioFileError>(&opened)) return *error;
    context = std::get<0>(std::move(opened));
    if (counted > 0) context->duration = counted;
  }
  if (context->duration > kLongestSeconds) return AudioFileError::tooLong;
  const bool estimated = context->estimated;
  const double duration = context->duration;
  std::unique_ptr<FfmpegAudioFileReader> reader(new FfmpegAudioFileReader(std::move(context)));
  reader->outRate_ = sampleRate;
  reader->outChannels_ = channels;
  reader->duration_ = duration;
  reader->frames_ = static_cast<int64_t>(duration * sampleRate + 0.5);
  if (!estimated && reader->frames_ == 0) return AudioFileError::empty;
  if (auto problem = reader->verify(!estimated && !checkedBefore && !wholeSamples)) return *problem;
  return std::unique_ptr<AudioFileReader>(std::move(reader));
}

// Decodes the first frames, and for a file that declares its length the
// last second too: a file cut short, or one whose header promises what it
// does not hold, is refused here rather than breaking off in play.
std::optional<AudioFileError> FfmpegAudioFileReader::verify(bool checkEnd) {
  std::vector<int16_t> scratch(static_cast<size_t>(4096 * outChannels_));
  // The first frames stay to be read.
  if (!decodeMore()) {
    if (failed_) return AudioFileError::damaged;
    return checkEnd ? AudioFileError::damaged : AudioFileError::empty;
  }
  if (checkEnd) {
    const int64_t from = std::max<int64_t>(0, frames_ - outRate_);
    if (!seek(from)) return AudioFileError::damaged;
    while (read(scratch.data(), 4096) > 0) {
    }
    // Lossy streams may end a little short of the declared length.
    const int64_t tolerance = outRate_ / 10;
    if (failed_ || position_ < frames_ - tolerance) return AudioFileError::damaged;
    if (!seek(0)) return AudioFileError::damaged;
  }
  return std::nullopt;
}

bool FfmpegAudioFileReader::decodeMore() {
  Context& c = *context_;
  for (;;) {
    int result = avcodec_receive_frame(c.codec, c.frame);
    if (result == 0) {
      AVFrame* frame = c.frame;
      if (frame->format != c.resamplerFormat || frame->sample_rate != c.resamplerRate || !c.resampler ||
          frame->ch_layout.nb_channels != c.inChannels) {
        swr_free(&c.resampler);
        c.inChannels = frame->ch_layout.nb_channels;
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
          av_channel_layout_default(&layout, c.inChannels);
        } else {
          av_channel_layout_copy(&layout, &frame->ch_layout);
        }
        // The channel count stays; channels are mapped afterwards, so that
        // mono keeps its level on every channel.
        const int made = swr_alloc_set_opts2(&c.resampler, &layout, AV_SAMPLE_FMT_S16, outRate_, &layout,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                             nullptr);
        av_channel_layout_uninit(&layout);
        if (made < 0 || swr_init(c.resampler) < 0 || c.inChannels < 1 || frame->sample_rate <= 0) {
          av_frame_unref(frame);
          failed_ = true;
          return false;
        }
        c.resamplerFormat = frame->format;
        c.resamplerRate = frame->sample_rate;
      }
      const int capacity = swr_get_out_samples(c.resampler, frame->nb_samples);
      converted_.resize(static_cast<size_t>(std::max(capacity, 0) * c.inChannels));
      uint8_t* outPlanes[] = {reinterpret_cast<uint8_t*>(converted_.data())};
      const int got = swr_convert(c.resampler, outPlanes, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
      int64_t landed = -1;
      if (skip_ < 0 && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        landed = av_rescale_q(frame->best_effort_timestamp - c.startTime, c.timeBase, AVRational{1, outRate_});
      }
      av_frame_unref(frame);
      if (got < 0) {
        failed_ = true;
        return false;
      }
      if (skip_ < 0) {
        // The first frame after a seek: drop what lies before the target, or
        // fill with silence up to where the seek landed.
        if (landed < 0) landed = seekTarget_;
        skip_ = std::max<int64_t>(0, seekTarget_ - landed);
        if (landed > seekTarget_) {
          const int64_t gap = std::min<int64_t>(landed - seekTarget_, outRate_ * 10);
          pending_.insert(pending_.end(), static_cast<size_t>(gap * outChannels_), 0);
        }
      }
      int64_t produced = got;
      const int16_t* from = converted_.data();
      const int64_t dropped = std::min(skip_, produced);
      skip_ -= dropped;
      produced -= dropped;
      from += dropped * c.inChannels;
      if (produced == 0) continue;
      const size_t at = pending_.size();
      pending_.resize(at + static_cast<size_t>(produced * outChannels_));
      mapChannels(from, c.inChannels, pending_.data() + at, outChannels_, produced);
      return true;
    }
    if (result == AVERROR_EOF) {
      // The resampler's last samples.
      if (c.resampler) {
        const int capacity = swr_get_out_samples(c.resampler, 0);
        if (capacity > 0) {
          converted_.resize(static_cast<size_t>(capacity * c.inChannels));
          uint8_t* outPlanes[] = {reinterpret_cast<uint8_t*>(converted_.data())};
          const int got = swr_convert(c.resampler, outPlanes, capacity, nullptr, 0);
          swr_free(&c.resampler);
          if (got > 0 && skip_ >= 0) {
            int64_t produced = got - std::min<int64_t>(skip_, got);
            const int16_t* from = converted_.data() + (got - produced) * c.inChannels;
            skip_ = 0;
            if (produced > 0) {
              const size_t at = pending_.size();
              pending_.resize(at + static_cast<size_t>(produced * outChannels_));
              mapChannels(from, c.inChannels, pending_.data() + at, outChannels_, produced);
              return true;
            }
          }
        }
        swr_free(&c.resampler);
      }
      return false;
    }
    if (result != AVERROR(EAGAIN) && !c.draining) {
      // A frame the decoder could not make: the next packet goes on.
    } else if (c.draining) {
      return false;
    }
    result = av_read_frame(c.format, c.packet);
    if (result < 0) {
      // The end, or a file that breaks off: what the decoder holds is still
      // played.
      if (result != AVERROR_EOF) failed_ = true;
      c.draining = true;
      avcodec_send_packet(c.codec, nullptr);
      continue;
    }
    if (c.packet->stream_index == c.stream) {
      // A packet the decoder refuses is skipped; the stream goes on.
      avcodec_send_packet(c.codec, c.packet);
    }
    av_packet_unref(c.packet);
  }
}

int64_t FfmpegAudioFileReader::read(int16_t* out, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const int64_t available = static_cast<int64_t>(pending_.size()) / outChannels_ - pendingOffset_;
    if (available <= 0) {
      pending_.clear();
      pendingOffset_ = 0;
      if (ended_ || !decodeMore()) {
        ended_ = true;
        break;
      }
      continue;
    }
    const int64_t n = std::min(available, count - done);
    std::memcpy(out + done * outChannels_, pending_.data() + pendingOffset_ * outChannels_,
                sizeof(int16_t) * static_cast<size_t>(n * outChannels_));
    pendingOffset_ += n;
    done += n;
  }
  position_ += done;
  return done;
}

bool FfmpegAudioFileReader::seek(int64_t frame) {
  frame = std::max<int64_t>(0, frame);
  if (frame == 0) {
    // Back to the start: the file is opened afresh, so the stream begins
    // exactly as it did the first time (a decoder primed after a seek would
    // drop or add a few frames at the start of some codecs).
    auto opened = openContext(context_->path, context_->ignoreLength);
    pending_.clear();
    pendingOffset_ = 0;
    failed_ = false;
    skip_ = 0;
    position_ = 0;
    if (std::holds_alternative<AudioFileError>(opened)) {
      ended_ = true;
      return false;
    }
    context_ = std::get<0>(std::move(opened));
    ended_ = false;
    return true;
  }
  Context& c = *context_;
  pending_.clear();
  pendingOffset_ = 0;
  ended_ = false;
  failed_ = false;
  c.draining = false;
  swr_free(&c.resampler);
  avcodec_flush_buffers(c.codec);
  const int64_t timestamp = c.startTime + av_rescale_q(frame, AVRational{1, outRate_}, c.timeBase);
  int result = av_seek_frame(c.format, c.stream, timestamp, AVSEEK_FLAG_BACKWARD);
  if (result < 0) result = av_seek_frame(c.format, c.stream, timestamp, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
  skip_ = -1;
  seekTarget_ = frame;
  position_ = frame;
  if (result < 0) {
    ended_ = true;
    return false;
  }
  return true;
}

}  // namespace platform

// The module's one entry point (see AudioFileReader::open). Answers -1 with
// the reader in *out, or the AudioFileError.
extern "C" __attribute__((visibility("default"))) int tolvarin_open_audio_file(const char* path, int sampleRate,
                                                                              int channels, bool checkedBefore,
                                                                              platform::AudioFileReader** out) {
  auto result = platform::FfmpegAudioFileReader::open(path, sampleRate, channels, checkedBefore);
  if (auto* error = std::get_if<platform::AudioFileError>(&result)) return static_cast<int>(*error);
  *out = std::get<0>(std::move(result)).release();
  return -1;
}
