// Peak memory while two players play one long file: opens two players on
// FILE (timing the opening), starts them a minute apart on a virtual device
// and renders the whole file, then prints the process's peak resident size
// (getrusage maxrss).
//
//   bench_audio_memory FILE

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "platform/audio/AudioPlayer.h"
#include "platform/audio/VirtualAudioDevice.h"

using namespace platform;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  auto clock = std::make_shared<ManualClock>();
  auto device = std::make_shared<VirtualAudioDevice>(clock, 44100, 2);
  auto engine = std::make_shared<AudioEngine>(device);
  const URL url = URL::fileURLWithPath(argv[1]);
  AudioFileError error{};
  const auto opening = std::chrono::steady_clock::now();
  auto a = AudioPlayer::make(url, engine, &error);
  const auto between = std::chrono::steady_clock::now();
  auto b = AudioPlayer::make(url, engine, &error);
  const auto opened = std::chrono::steady_clock::now();
  if (!a || !b) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], describe(error));
    return 1;
  }
  a->play();
  b->playAtTime(60);
  for (double t = 0; a->isPlaying() || b->isPlaying(); t += 0.5) clock->advanceTo(t);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  using Ms = std::chrono::duration<double, std::milli>;
  std::printf("open %.1f ms + %.1f ms, duration %.1f s, peak resident %.1f MiB\n", Ms(between - opening).count(),
              Ms(opened - between).count(), a->duration(), usage.ru_maxrss / 1024.0);
  return 0;
}
