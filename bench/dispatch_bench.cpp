// Main-queue hand-over latency: a block posted from another thread until it
// runs on the main queue's thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/MainQueue.h"

// Each iteration posts one block from the benchmark thread to a queue that runs on its own thread,
// then spins until the counter moves. The time therefore covers both the hand-over and the wake-up
// of the queue's thread.
static void BM_MainQueueHandOver(benchmark::State& state) {
  auto queue = std::make_shared<platform::MainQueue>();
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::thread mainThread([&] {
    queue->bindToCurrentThread();
    queue->run();
  });
  for (auto _ : state) {
    int before = ran.load(std::memory_order_acquire);
    queue->async([&] { ran.fetch_add(1, std::memory_order_release); });
    while (ran.load(std::memory_order_acquire) == before) {
    }
  }
  // quit ends run() on the queue's thread, so the join below can return.
  queue->quit();
  mainThread.join();
  (void)stop;
}
BENCHMARK(BM_MainQueueHandOver)->UseRealTime();

static void BM_MainQueueAsyncDrainSameThread(benchmark::State& state) {
  auto queue = std::make_shared<platform::MainQueue>();
  int n = 0;
  for (auto _ : state) {
    queue->async([&] { ++n; });
    queue->drain();
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_MainQueueAsyncDrainSameThread);

BENCHMARK_MAIN();
