// Script host costs, measured inside one JavaScriptCore runtime:
// - a synchronous call from JavaScript into a native function and back, in
//   calls per second, beside a plain JavaScript function call in the same
//   runtime (printed as a ratio);
// - an asynchronous round trip (call, body on the host queue, promise
//   resolved back on the script thread, continuation run): median latency.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>

#include "host/modules/ModuleBase.h"
#include "host/script/ScriptHostFactory.h"
#include "platform/dispatch/MainQueue.h"

using namespace host;

namespace {

// Seconds on the steady clock since its own epoch; only differences between two readings mean
// anything, which is how roundTrips uses Bench.now.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reached by scripts as NativeModules.Bench: add and now return synchronously, while echo resolves
// its promise with the number it was given, so awaiting it costs one full asynchronous round trip.
class BenchModule final : public ModuleBase {
 public:
  using ModuleBase::ModuleBase;
  ModuleDefinition definition() override {
    return ModuleDefinition()
        .name("Bench")
        .function("add", [](double a, double b) { return a + b; })
        .function("now", [] { return steadySeconds(); })
        .asyncFunction("echo", [](double x, Promise p) { p.resolve(x); });
  }
};

class Provider final : public ModuleProvider {
 public:
  std::vector<ModuleClass> getModuleClasses() const override { return {moduleClass<BenchModule>()}; }
};

// Overrides nothing, so the runtime has no bundle of its own and every script it runs comes
// through evaluate.
class NoBundle final : public ScriptHostFactoryDelegate {};

struct Runtime {
  std::shared_ptr<NoBundle> delegate = std::make_shared<NoBundle>();
  std::unique_ptr<ScriptHostFactory> factory;
  std::shared_ptr<ScriptRuntime> runtime;

  // The module provider and the main queue must be set before startReactNative. The trailing 0
  // makes the setup evaluation end on a plain number instead of the last assigned function.
  Runtime() {
    factory = std::make_unique<ScriptHostFactory>(delegate);
    factory->setModuleProvider(std::make_shared<Provider>());
    factory->setMainQueue(platform::MainQueue::mainShared());
    runtime = factory->startReactNative("main", nullptr, std::nullopt);
    evaluate(R"(
      globalThis.plainAdd = function (a, b) { return a + b; };
      globalThis.loopNative = function (n) { const B = NativeModules.Bench; let s = 0; for (let i = 0; i < n; i++) s = B.add(s, 1); return s; };
      globalThis.loopPlain = function (n) { let s = 0; for (let i = 0; i < n; i++) s = plainAdd(s, 1); return s; };
      globalThis.roundTrips = async function (n) {
        const B = NativeModules.Bench, samples = [];
        for (let i = 0; i < n; i++) { const t0 = B.now(); await B.echo(i); samples.push(B.now() - t0); }
        samples.sort((a, b) => a - b);
        globalThis.median = samples[samples.length >> 1];
      };
      0;
    )");
  }

  // Blocks the calling thread until the runtime's callback hands over the result; the callback's
  // bool is ignored and there is no timeout.
  Value evaluate(const std::string& source) {
    std::promise<Value> result;
    runtime->evaluate(source, [&](bool, Value v) { result.set_value(std::move(v)); });
    return result.get_future().get();
  }
};

// Built on first use, which is inside a benchmark, after main has installed the main queue that
// the constructor passes to the factory.
Runtime& runtime() {
  static Runtime r;
  return r;
}

std::map<std::string, double> rates;

// Each iteration is one evaluation running n calls in script, so items count n per iteration: 50
// iterations give 500000 calls, and the rate counter divides that by the elapsed seconds.
void runLoop(benchmark::State& state, const char* function) {
  const int n = 10000;
  const std::string source = std::string(function) + "(" + std::to_string(n) + ")";
  for (auto _ : state) benchmark::DoNotOptimize(runtime().evaluate(source));
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}

void BM_SyncNativeCall(benchmark::State& state) { runLoop(state, "loopNative"); }
void BM_PlainJavaScriptCall(benchmark::State& state) { runLoop(state, "loopPlain"); }

void BM_AsyncRoundTripMedian(benchmark::State& state) {
  for (auto _ : state) {
    // roundTrips is async, so this evaluation returns while its awaits are still pending; the loop
    // below polls until the function stores its median.
    runtime().evaluate("globalThis.median = undefined; roundTrips(2000); 0");
    Value median;
    do {
      median = runtime().evaluate("globalThis.median === undefined ? null : globalThis.median");
    } while (median.isNull());
    // Bench.now is in seconds, so a median of 0.000042 becomes 42 microseconds; each iteration
    // overwrites the counter.
    state.counters["median_us"] = *median.asDouble() * 1e6;
  }
}

// Real time, because the benchmark thread mostly waits inside evaluate.
BENCHMARK(BM_SyncNativeCall)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PlainJavaScriptCall)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_AsyncRoundTripMedian)->Unit(benchmark::kMillisecond)->Iterations(3);

// Remembers the call rates so main can print their ratio.
class RateReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("calls/s");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::MainQueue::setMain(std::make_shared<platform::MainQueue>());
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double native = 0, plain = 0;
  // Matched by substring because reported names carry the options appended to the function name.
  for (const auto& [name, rate] : rates) {
    if (name.find("SyncNativeCall") != std::string::npos) native = rate;
    if (name.find("PlainJavaScriptCall") != std::string::npos) plain = rate;
  }
  if (native > 0 && plain > 0) {
    std::printf(
        "sync native call: %.0f calls/s; plain JavaScript call: %.0f calls/s; native/plain = %.3f "
        "(plain is %.1fx faster)\n",
        native, plain, native / plain, plain / native);
  }
  runtime().factory.reset();
  benchmark::Shutdown();
  return 0;
}
