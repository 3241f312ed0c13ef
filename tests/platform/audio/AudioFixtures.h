#pragma once

// Sound files made at test time with libsndfile, and an engine on a virtual
// device under a manual clock.

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
