// "state" of the sounds module called from JavaScript: calls per second in a
// real script runtime, beside a plain JavaScript function that builds the
// same object in the same runtime (printed as a ratio). Measured twice: with
// no session, and while a session plays (the snapshot then reads the
// device clock).
//
// Usage: bench_sounds_state_calls [calls per measurement, default 200000]

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundsModule.h"
#include "host/modules/ModuleProvider.h"
#include "host/script/ScriptHostFactory.h"
#include "host/script/ScriptHostFactoryDelegate.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/FileManager.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Hands the factory a single module class, so TolvarinSoundsModule is the only module this
// provider gives the runtime built in main.
class SoundsOnlyProvider final : public host::ModuleProvider {
 public:
  std::vector<host::ModuleClass> getModuleClasses() const override {
    return {host::moduleClass<TolvarinSoundsModule>()};
  }
};

// Answers the factory's bundle question with the fixed path it was given; main passes the one-line
// main.jsbundle written into the temporary folder.
class BundleDelegate final : public host::ScriptHostFactoryDelegate {
 public:
  explicit BundleDelegate(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> bundleURL() override { return path_; }

 private:
  std::string path_;
};

// Runs the source, then pumps the main queue until the completion has stored a value; the pump's
// condition polls the future with a zero wait, so it never blocks the queue. A failed evaluation
// yields a default host::Value. The promise is shared so the callback's copy keeps it alive for as
// long as the callback exists.
host::Value evaluate(MainQueue& queue, host::ScriptRuntime& runtime, const std::string& source) {
  auto result = std::make_shared<std::promise<host::Value>>();
  auto future = result->get_future();
  runtime.evaluate(source, [result](bool ok, host::Value value) { result->set_value(ok ? value : host::Value()); });
  queue.pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600);
  return future.get();
}

// Writes 20 seconds of silent 16-bit stereo WAV at 44100 Hz: 44100 × 20 = 882000 frames.
// sf_writef_float counts frames, so the buffer holds 2 floats per frame, 1764000 in all.
void writeSound(const fs::path& path) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> silence(2 * 44100 * 20, 0.0f);
  sf_writef_float(file, silence.data(), 44100 * 20);
  sf_close(file);
}

// Both loops run inside one script evaluation, so both timings use the same Date.now clock; the
// text "native,js,sink" comes back. The plain loop adds each result's left to sink and returns it,
// so that work is used. With calls 200000, native 400 ms and js 50 ms: 500000 against 4000000
// calls/s, ratio 0.125.
void report(const char* label, MainQueue& queue, host::ScriptRuntime& runtime, long calls) {
  const std::string n = std::to_string(calls);
  auto result = evaluate(queue, runtime, R"JS(
    (() => {
      const sounds = NativeModules.TolvarinSounds;
      let t0 = Date.now();
      for (let i = 0; i < )JS" + n + R"JS(; i++) sounds.state();
      const native = Date.now() - t0;
      let plain = { status: "idle", left: 0, minutes: 0, path: "" };
      const state = () => ({ status: plain.status, left: plain.left * 1000, minutes: plain.minutes, path: plain.path });
      let sink = 0;
      t0 = Date.now();
      for (let i = 0; i < )JS" + n + R"JS(; i++) sink += state().left;
      const js = Math.max(Date.now() - t0, 1);
      return native + "," + js + "," + sink;
    })()
  )JS");
  // These defaults stay when the result is not text or does not parse.
  double nativeMs = 0, jsMs = 1;
  if (auto* text = result.asString()) std::sscanf(text->c_str(), "%lf,%lf", &nativeMs, &jsMs);
  const double perSecond = calls / (nativeMs / 1000.0);
  const double plainPerSecond = calls / (jsMs / 1000.0);
  std::printf("%s: state() %.0f calls/s; plain JS function %.0f calls/s; ratio %.3f\n", label, perSecond,
              plainPerSecond, perSecond / plainPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Calls come from the first argument through atol, or 200000 when there is none.
  const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
  // The last argument 0 keeps any SDL_AUDIODRIVER already set; otherwise SDL's dummy driver is
  // chosen, so playback needs no audio device.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it made.
  char pattern[] = "/tmp/tolvarin-state-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  fs::create_directories(root / "caches" / "sounds");
  writeSound(root / "caches" / "sounds" / "rain.wav");
  const std::string caches = (root / "caches").string();
  // The new default manager answers XDG_CACHE_HOME with root/caches, where rain.wav lies under
  // sounds, and answers no other name.
  FileManager::setDefaultManager(std::make_shared<FileManager>([caches](const std::string& name) {
    return name == "XDG_CACHE_HOME" ? std::optional<std::string>(caches) : std::nullopt;
  }));
  // The bundle registers a component "main" that renders nothing; startReactNative below starts
  // that name.
  std::ofstream(root / "main.jsbundle") << "AppRegistry.registerComponent('main', () => () => null);\n";

  // The queue is made the process's main queue before the factory or any evaluate call uses it.
  auto queue = std::make_shared<MainQueue>();
  MainQueue::setMain(queue);
  auto delegate = std::make_shared<BundleDelegate>((root / "main.jsbundle").string());
  host::ScriptHostFactory factory(delegate);
  factory.setModuleProvider(std::make_shared<SoundsOnlyProvider>());
  factory.setMainQueue(queue);
  auto runtime = factory.startReactNative("main", nullptr, std::nullopt);

  report("idle", *queue, *runtime, calls);
  // play's result is stored on globalThis.started for the loop below; the trailing "; 0" makes the
  // evaluation's own value 0 rather than the promise.
  evaluate(*queue, *runtime,
           "NativeModules.TolvarinSounds.play('http://127.0.0.1:9/s/rain.wav', 20, 30, 'Rain', 0)"
           ".then(v => globalThis.started = v); 0");
  // At most 1000 checks, each followed by 0.01 s of queue running, so about 10 s plus evaluation
  // time. If started never becomes true, the loop ends and "playing" is measured anyway.
  for (int i = 0; i < 1000; ++i) {
    if (evaluate(*queue, *runtime, "globalThis.started === true") == host::Value(true)) break;
    queue->runFor(0.01);
  }
  report("playing", *queue, *runtime, calls);

  // The runtime is stopped and the queue drained before the folder goes; remove_all takes an
  // error_code, so a failure there does not throw.
  factory.stop(runtime);
  queue->drain();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
