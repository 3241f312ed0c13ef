/*
 * open() finds the decoding module's entry point, calls it, and turns its int answer into either
 * an owned reader or an AudioFileError.
 */
#include "platform/audio/AudioFileReader.h"

#include "platform/foundation/LoadableModule.h"

namespace platform {

namespace {

constexpr const char* kModuleName = "libtolvarin_audio_decoding.so";

using OpenEntry = int (*)(const char*, int, int, bool, AudioFileReader**);

OpenEntry load() {
  return reinterpret_cast<OpenEntry>(
      LoadableModule::findSymbol(kModuleName, TOLVARIN_AUDIO_DECODING_PATH, "tolvarin_open_audio_file"));
}

}  // namespace

AudioFileReader::Result AudioFileReader::open(const std::string& path, int sampleRate, int channels,
                                              bool checkedBefore) {
  // Looked up once per process, thread-safely as a function-local static; a failed lookup is kept
  // too, so every later open answers notAudio without retrying.
  static const OpenEntry entry = load();
  if (!entry) return AudioFileError::notAudio;
  AudioFileReader* reader = nullptr;
  const int answer = entry(path.c_str(), sampleRate, channels, checkedBefore, &reader);
  // A non-negative answer is an AudioFileError value; a negative answer counts as success only
  // when a reader was also handed back.
  if (answer >= 0 || !reader) return static_cast<AudioFileError>(answer >= 0 ? answer : 0);
  return std::unique_ptr<AudioFileReader>(reader);
}

}  // namespace platform
