#include "platform/audio/AudioFileReader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

namespace {

constexpr const char* kModuleName = "libtolvarin_audio_decoding.so";

using OpenEntry = int (*)(const char*, int, int, bool, AudioFileReader**);

// The application bundle carries the module in Contents/Frameworks, beside
// the executable's Contents/Linux; programs run from the build tree (tests,
// benchmarks) find it where the build put it.
OpenEntry load() {
  std::vector<std::string> candidates;
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back((executable.parent_path().parent_path() / "Frameworks" / kModuleName).string());
  candidates.push_back(TOLVARIN_AUDIO_DECODING_PATH);
  for (const auto& path : candidates) {
    if (!std::filesystem::is_regular_file(path, error)) continue;
    // Never closed: readers may be anywhere until the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) continue;
    if (auto entry = reinterpret_cast<OpenEntry>(::dlsym(module, "tolvarin_open_audio_file"))) return entry;
  }
  return nullptr;
}

}  // namespace

AudioFileReader::Result AudioFileReader::open(const std::string& path, int sampleRate, int channels,
                                              bool checkedBefore) {
  static const OpenEntry entry = load();
  if (!entry) return AudioFileError::notAudio;
  AudioFileReader* reader = nullptr;
  const int answer = entry(path.c_str(), sampleRate, channels, checkedBefore, &reader);
  if (answer >= 0 || !reader) return static_cast<AudioFileError>(answer >= 0 ? answer : 0);
  return std::unique_ptr<AudioFileReader>(reader);
}

}  // namespace platform
