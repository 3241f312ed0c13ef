#pragma once

// Sound files made at test time with libsndfile, and an engine on a virtual
// device under a manual clock.

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioEngine.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "platform/dispatch/Clock.h"

namespace audio_fixtures {

// Writes `frames` frames; sample(frame, channel) gives each value.
bool writeSound(const std::filesystem::path& path, int format, int rate, int channels, int64_t frames,
                const std::function<float(int64_t, int)>& sample);
// A full-scale click at frame 0 (and at each extra frame given), silence
// elsewhere; 16-bit WAV.
bool writeClicks(const std::filesystem::path& path, int rate, int channels, int64_t frames,
                 std::vector<int64_t> clicks = {0});
// Converts a file with the ffmpeg tool; codec: its encoder arguments, such
// as "-c:a aac -b:a 96k". False when the tool fails.
bool ffmpegConvert(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& codec);
// A 16-bit stereo WAV file of `seconds` made in an instant whatever its
// length: the header, then a hole the file system reads as zeros (silence),
// with a full-scale click at each frame given.
bool writeLongSilence(const std::filesystem::path& path, int rate, double seconds, std::vector<int64_t> clicks = {});
// A constant value on every channel; 16-bit WAV.
bool writeConstant(const std::filesystem::path& path, int rate, int channels, int64_t frames, float value);

struct VirtualEngine {
  explicit VirtualEngine(int rate = 44100, int channels = 2);
  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<platform::VirtualAudioDevice> device;
  std::shared_ptr<platform::AudioEngine> engine;
  // Moves the clock so the device has rendered exactly `frame` frames.
  void advanceToFrame(int64_t frame);
};

// Frames at which channel 0 rises above threshold from below it.
std::vector<int64_t> onsets(const std::vector<float>& interleaved, int channels, float threshold = 0.5f);

}  // namespace audio_fixtures
