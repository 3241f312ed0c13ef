// Decodes FILE from start to end at 44.1 kHz stereo, as a player's decoding
// thread does, and prints the frames and the seconds it took (whole-process
// comparisons against `ffmpeg -f null` are made by compare_ffmpeg.sh).
//
//   bench_audio_decode FILE

#include <chrono>
#include <cstdio>
#include <vector>

#if __has_include("platform/audio/AudioFileReader.h")
#include "platform/audio/AudioFileReader.h"
#define TOLVARIN_STREAMING 1
#else
#include "platform/audio/AudioDecoder.h"
#endif

using namespace platform;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  int64_t frames = 0;
#ifdef TOLVARIN_STREAMING
  auto opened = AudioFileReader::open(argv[1], 44100, 2);
  if (auto* error = std::get_if<AudioFileError>(&opened)) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], describe(*error));
    return 1;
  }
  auto& reader = *std::get<0>(opened);
  std::vector<int16_t> block(4096 * 2);
  for (int64_t got; (got = reader.read(block.data(), 4096)) > 0;) frames += got;
#else
  auto decoded = AudioDecoder::decode(argv[1], 44100, 2);
  if (auto* error = std::get_if<AudioFileError>(&decoded)) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], describe(*error));
    return 1;
  }
  frames = std::get<0>(decoded)->frames();
#endif
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld frames in %.3f s\n", static_cast<long long>(frames), seconds);
  return 0;
}
