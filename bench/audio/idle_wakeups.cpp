// Wake-ups of an idle process that has played one interface sound: the
// process-wide engine on SDL's output (the dummy driver unless
// SDL_AUDIODRIVER says otherwise), a sound registered and played once as the
// interface sounds do at launch, then SECONDS of idling. Prints the context
// switches per second of every thread of the process but the main one (which
// only sleeps here) and the CPU share of one core.
//
//   bench_audio_idle [SECONDS]   (default 60)

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioEngine.h"
#include "platform/audio/SystemSounds.h"

using namespace platform;

namespace {

// Voluntary and involuntary context switches of every thread but this one.
long long otherThreadSwitches() {
  long long total = 0;
  const std::string self = std::to_string(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* entry = readdir(tasks)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == self) continue;
    std::ifstream status("/proc/self/task/" + name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
      }
    }
  }
  closedir(tasks);
  return total;
}

double cpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool writeClick(const std::string& path) {
  // 0.1 s of 16-bit mono at 44.1 kHz with one click.
  const uint32_t frames = 4410, bytes = frames * 2;
  std::string wav = "RIFF";
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto le16 = [&](uint16_t v) {
    wav.push_back(static_cast<char>(v & 0xff));
    wav.push_back(static_cast<char>(v >> 8));
  };
  le32(36 + bytes);
  wav += "WAVEfmt ";
  le32(16), le16(1), le16(1), le32(44100), le32(88200), le16(2), le16(16);
  wav += "data";
  le32(bytes);
  std::string data(bytes, '\0');
  data[0] = static_cast<char>(0xff), data[1] = 0x7f;
  std::ofstream(path, std::ios::binary) << wav << data;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::string path = "/tmp/tolvarin-idle-bench-click.wav";
  writeClick(path);
  auto engine = AudioEngine::shared();
  SystemSoundID id = 0;
  if (audioServicesCreateSystemSoundID(URL::fileURLWithPath(path), &id) != 0) {
    std::fprintf(stderr, "cannot register %s\n", path.c_str());
    return 1;
  }
  audioServicesPlaySystemSound(id);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the sound plays out, the device may rest

  const long long switches0 = otherThreadSwitches();
  const double cpu0 = cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const long long switches = otherThreadSwitches() - switches0;
  const double cpu = cpuSeconds() - cpu0;
  std::printf("idle %.0f s: %.2f wake-ups/s from the process's threads, %.3f%% of one core\n", wall,
              static_cast<double>(switches) / wall, cpu / wall * 100);
  audioServicesDisposeSystemSoundID(id);
  std::remove(path.c_str());
  return 0;
}
