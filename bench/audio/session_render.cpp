// Renders a sound session offline as fast as the machine allows: two players
// on one file, a round every `period` seconds for `minutes` minutes, each
// round scheduled with playAtTime on the device clock the way the sounds
// module's tick does it. Prints the wall-clock seconds for opening (decoding)
// and rendering, and a checksum so the work cannot be skipped.
//
//   bench_audio_session FILE [minutes=30] [period=60]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/audio/AudioPlayer.h"
#include "platform/audio/VirtualAudioDevice.h"

using namespace platform;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [minutes] [period]\n", argv[0]);
    return 2;
  }
  const double minutes = argc > 2 ? std::atof(argv[2]) : 30;
  const double period = argc > 3 ? std::atof(argv[3]) : 60;
  const double total = minutes * 60 + 5;
  const int rounds = std::max(1, static_cast<int>(std::llround(minutes * 60 / period)));

  auto begin = std::chrono::steady_clock::now();
  auto clock = std::make_shared<ManualClock>();
  auto device = std::make_shared<VirtualAudioDevice>(clock, 44100, 2);
  double checksum = 0;
  int64_t frames = 0;
  device->setTap([&](const float* out, int64_t count, int64_t) {
    // Touch each block once, as a consumer would.
    checksum += out[0] + out[(count - 1) * 2];
    frames += count;
  });
  auto engine = std::make_shared<AudioEngine>(device);
  const URL url = URL::fileURLWithPath(argv[1]);
  AudioFileError error{};
  std::shared_ptr<AudioPlayer> players[2] = {AudioPlayer::make(url, engine, &error),
                                             AudioPlayer::make(url, engine, &error)};
  if (!players[0] || !players[1]) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], describe(error));
    return 1;
  }
  auto opened = std::chrono::steady_clock::now();

  const double origin = players[0]->deviceCurrentTime();
  players[0]->play();
  int scheduled = 0;
  for (double t = 0.5; t <= total + 1; t += 0.5) {
    clock->advanceTo(t);
    const int next = scheduled + 1;
    if (next < rounds && origin + next * period - players[0]->deviceCurrentTime() < 2.0) {
      auto& p = players[next % 2];
      p->stop();
      p->setCurrentTime(0);
      p->playAtTime(std::max(players[0]->deviceCurrentTime() + 0.01, origin + next * period));
      scheduled = next;
    }
  }
  device->catchUp();
  auto end = std::chrono::steady_clock::now();
  using seconds = std::chrono::duration<double>;
  std::printf("open %.3f s, render %.3f s, total %.3f s, %lld frames, checksum %g\n", seconds(opened - begin).count(),
              seconds(end - opened).count(), seconds(end - begin).count(), static_cast<long long>(frames), checksum);
  return 0;
}
