// Notification fan-out: one post reaching N observers, delivered synchronously
// on the posting thread or as blocks on the main queue (post plus drain).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

void fanOut(benchmark::State& state, bool onQueue) {
  platform::NotificationCenter center;
  auto queue = std::make_shared<platform::MainQueue>();
  const auto observers = static_cast<int>(state.range(0));
  int delivered = 0;
  std::vector<platform::NotificationCenter::Token> tokens;
  for (int i = 0; i < observers; ++i)
    tokens.push_back(center.addObserver("bench", nullptr, onQueue ? queue : nullptr,
                                        [&](const platform::Notification&) { ++delivered; }));
  // Observers of other names are skipped on every post.
  for (int i = 0; i < observers; ++i)
    tokens.push_back(center.addObserver("other", nullptr, nullptr, [](const platform::Notification&) {}));
  platform::UserInfo info{{"type", uint64_t{1}}};
  for (auto _ : state) {
    center.post("bench", nullptr, info);
    if (onQueue) queue->drain();
  }
  if (delivered != observers * static_cast<int>(state.iterations())) state.SkipWithError("lost deliveries");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * observers);
  for (const auto& token : tokens) center.removeObserver(token);
}

void BM_NotificationFanOutSynchronous(benchmark::State& state) { fanOut(state, false); }
void BM_NotificationFanOutMainQueue(benchmark::State& state) { fanOut(state, true); }

}  // namespace

BENCHMARK(BM_NotificationFanOutSynchronous)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_NotificationFanOutMainQueue)->RangeMultiplier(10)->Range(1, 1000);

BENCHMARK_MAIN();
