/*
 * Builds the audio files and the virtual engine that the audio tests run on. writeSound streams
 * samples from a callback through libsndfile, and writeClicks and writeConstant are shorthands for
 * it. writeLongSilence hand-writes a PCM WAV header and extends the file with zeros, so long files
 * cost no sample loop. VirtualEngine ties a ManualClock starting at 1000.0 s to a
 * VirtualAudioDevice and an AudioEngine. advanceToFrame moves that clock to an exact device frame,
 * and onsets finds rising edges in captured audio.
 */
#include "AudioFixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace audio_fixtures {

// Returns false if the file cannot be opened, a block is written short, or closing fails. Zero
// frames writes a header with no audio.
bool writeSound(const std::filesystem::path& path, int format, int rate, int channels, int64_t frames,
                const std::function<float(int64_t, int)>& sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  // Frames are buffered 4096 at a time, interleaved by channel.
  std::vector<float> block(static_cast<size_t>(4096 * channels));
  for (int64_t done = 0; done < frames;) {
    int64_t count = std::min<int64_t>(4096, frames - done);
    for (int64_t f = 0; f < count; ++f) {
      for (int c = 0; c < channels; ++c) block[static_cast<size_t>(f * channels + c)] = sample(done + f, c);
    }
    if (sf_writef_float(file, block.data(), count) != count) {
      sf_close(file);
      return false;
    }
    done += count;
  }
  return sf_close(file) == 0;
}

bool writeClicks(const std::filesystem::path& path, int rate, int channels, int64_t frames,
                 std::vector<int64_t> clicks) {
  // Every channel gets 0.99 on each listed frame and silence elsewhere.
  return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames, [&](int64_t frame, int) {
    for (int64_t click : clicks) {
      if (click == frame) return 0.99f;
    }
    return 0.0f;
  });
}

bool ffmpegConvert(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& codec) {
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + from.string() + "' " + codec + " '" +
                              to.string() + "'";
  // Success needs both a zero exit status and the output file existing.
  return std::system(command.c_str()) == 0 && std::filesystem::exists(to);
}

bool writeLongSilence(const std::filesystem::path& path, int rate, double seconds, std::vector<int64_t> clicks) {
  const uint32_t channels = 2, bytesPerFrame = 4;
  // The frame count is truncated, so 1.5 s at 44100 Hz gives 66150 frames.
  const uint64_t frames = static_cast<uint64_t>(seconds * rate);
  const uint64_t dataBytes = frames * bytesPerFrame;
  // The 36 bytes are the "WAVE" tag, the 24-byte fmt chunk and the data chunk header; their total
  // with the data must fit the 32-bit RIFF size.
  if (dataBytes + 36 > 0xFFFFFFF0ull) return false;
  auto le32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto le16 = [](std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  std::string header = "RIFF";
  le32(header, static_cast<uint32_t>(36 + dataBytes));
  header += "WAVEfmt ";
  le32(header, 16);
  // Format 1 is integer PCM: 16-bit stereo, 4 bytes per frame.
  le16(header, 1);
  le16(header, static_cast<uint16_t>(channels));
  le32(header, static_cast<uint32_t>(rate));
  le32(header, static_cast<uint32_t>(rate) * bytesPerFrame);
  le16(header, static_cast<uint16_t>(bytesPerFrame));
  le16(header, 16);
  header += "data";
  le32(header, static_cast<uint32_t>(dataBytes));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    const char click[4] = {static_cast<char>(0xff), 0x7f, static_cast<char>(0xff), 0x7f};
    for (int64_t frame : clicks) {
      // Each click is written at its frame's byte offset past the header; the gaps are left for
      // resize_file.
      out.seekp(static_cast<std::streamoff>(header.size() + static_cast<uint64_t>(frame) * bytesPerFrame));
      out.write(click, 4);
    }
    if (!out) return false;
  }
  std::error_code ec;
  // Growing the file fills the rest of the data chunk with zero bytes, which is silence.
  std::filesystem::resize_file(path, header.size() + dataBytes, ec);
  return !ec;
}

bool writeConstant(const std::filesystem::path& path, int rate, int channels, int64_t frames, float value) {
  return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames,
                    [&](int64_t, int) { return value; });
}

// The clock starts at 1000.0, and the device measures elapsed time from that reading.
VirtualEngine::VirtualEngine(int rate, int channels)
    : clock(std::make_shared<platform::ManualClock>(1000.0)),
      device(std::make_shared<platform::VirtualAudioDevice>(clock, rate, channels)),
      engine(std::make_shared<platform::AudioEngine>(device)) {}

void VirtualEngine::advanceToFrame(int64_t frame) {
  // The smallest clock reading at which floor(elapsed × rate) reaches frame.
  const double rate = device->sampleRate();
  // At 44100 Hz, frame 500 starts from 1000 + 500/44100. Rounding can floor this to 499, so the
  // time is nudged up one representable step at a time until it floors to 500.
  double t = 1000.0 + static_cast<double>(frame) / rate;
  while (std::floor((t - 1000.0) * rate) < static_cast<double>(frame)) t = std::nextafter(t, 1e300);
  clock->advanceTo(t);
  // Renders up to the new clock reading, so captured audio and mixer state match the requested
  // frame.
  device->catchUp();
}

std::vector<int64_t> onsets(const std::vector<float>& interleaved, int channels, float threshold) {
  std::vector<int64_t> found;
  bool above = false;
  // Only the first channel of each frame is checked; a frame is reported when it crosses the
  // threshold after a frame that did not.
  for (size_t i = 0; i < interleaved.size() / static_cast<size_t>(channels); ++i) {
    bool now = interleaved[i * static_cast<size_t>(channels)] > threshold;
    if (now && !above) found.push_back(static_cast<int64_t>(i));
    above = now;
  }
  return found;
}

}  // namespace audio_fixtures
