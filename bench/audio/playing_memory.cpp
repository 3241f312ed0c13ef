// Peak memory while two players play one long file: opens two players on
// FILE (timing the opening), starts them a minute apart on a virtual device
// and renders the whole file, then prints the process's peak resident size
// (getrusage maxrss), and the resident size a second after the players are
// dropped against the idle size before they were made.
//
//   bench_audio_memory FILE

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "platform/audio/AudioPlayer.h"
#include "platform/audio/VirtualAudioDevice.h"

using namespace platform;

namespace {
double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  auto clock = std::make_shared<ManualClock>();
  auto device = std::make_shared<VirtualAudioDevice>(clock, 44100, 2);
  auto engine = std::make_shared<AudioEngine>(device);
  const URL url = URL::fileURLWithPath(argv[1]);
  // The idle level: after the libraries have set themselves up once (a
  // player made and dropped), as in an app that has played before.
  AudioPlayer::make(url, engine);
  clock->advance(0.01);
  engine->deviceFrame();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = residentMiB();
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
  b->playAtTime(a->deviceCurrentTime() + 60);
  for (double t = clock->now(); a->isPlaying() || b->isPlaying(); t += 0.5) clock->advanceTo(t);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double duration = a->duration();
  a.reset();
  b.reset();
  clock->advance(1);  // one more block rendered: the mixer lets the voices go
  engine->deviceFrame();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double after = residentMiB();
  using Ms = std::chrono::duration<double, std::milli>;
  std::printf("open %.1f ms + %.1f ms, duration %.1f s, peak resident %.1f MiB, resident %.1f MiB before, %.1f MiB 1 s after\n",
              Ms(between - opening).count(), Ms(opened - between).count(), duration, usage.ru_maxrss / 1024.0, idle,
              after);
  return 0;
}
