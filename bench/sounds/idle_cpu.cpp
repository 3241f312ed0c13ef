// The CPU cost of a sound session that plays with nothing else to do: the
// 0.5-second tick on the main queue plus the mixer feeding the output
// device, as a share of one core, beside the engine alone (no session) in
// the same run. The sound is a 65-second 44.1 kHz stereo WAV placed in the
// cache first, so no request is made.
//
// Usage: bench_sounds_idle_cpu [seconds per measurement, default 10]

#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundsModule.h"
#include "host/modules/AppContext.h"
#include "platform/audio/AudioEngine.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/FileManager.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool writeSound(const fs::path& path, double seconds) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const auto frames = static_cast<sf_count_t>(seconds * info.samplerate);
  std::vector<float> block(2 * 4410);
  for (sf_count_t done = 0; done < frames; done += 4410) {
    for (size_t i = 0; i < block.size(); i += 2) {
      const double t = static_cast<double>(done + static_cast<sf_count_t>(i / 2)) / info.samplerate;
      block[i] = block[i + 1] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t));
    }
    sf_writef_float(file, block.data(), std::min<sf_count_t>(4410, frames - done));
  }
  sf_close(file);
  return true;
}

// CPU share of one core while the main queue runs for `seconds`.
double measure(MainQueue& queue, double seconds) {
  const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
  queue.runFor(seconds);
  return (cpuSeconds() - cpu0) / (wallSeconds() - wall0);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  char pattern[] = "/tmp/tolvarin-sounds-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  fs::create_directories(root / "caches" / "sounds");
  if (!writeSound(root / "caches" / "sounds" / "rain.wav", 65)) return 1;
  const std::string caches = (root / "caches").string();
  FileManager::setDefaultManager(std::make_shared<FileManager>([caches](const std::string& name) {
    return name == "XDG_CACHE_HOME" ? std::optional<std::string>(caches) : std::nullopt;
  }));

  auto queue = std::make_shared<MainQueue>();
  MainQueue::setMain(queue);
  auto engine = AudioEngine::shared();

  auto context = std::make_shared<host::AppContext>();
  auto module = std::make_shared<TolvarinSoundsModule>(context);
  auto definition = module->definition();
  definition.createHook()();

  queue->runFor(0.5);
  const double engineAlone = measure(*queue, seconds);

  auto answer = std::make_shared<std::optional<bool>>();
  auto* play = definition.findFunction("play");
  play->asyncBody({host::Value("http://127.0.0.1:9/sounds/rain.wav"), 65.0, 30.0, "Rain", 0.0},
                  host::Promise([answer](host::Value v) { *answer = v.asBool(); }));
  queue->pumpUntil([&] { return answer->has_value(); });
  if (*answer != true) {
    std::fprintf(stderr, "the session did not start\n");
    return 1;
  }
  queue->runFor(0.5);
  const double playing = measure(*queue, seconds);

  definition.destroyHook()();
  queue->drain();
  std::printf("engine alone (mixer, no session): %.2f%% of one core\n", engineAlone * 100);
  std::printf("playing session (tick + mixer, two players): %.2f%% of one core\n", playing * 100);
  std::printf("session's own share: %.2f%% of one core\n", (playing - engineAlone) * 100);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
