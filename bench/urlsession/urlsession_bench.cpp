// Downloads one 100 MB file from a loopback server, with URLSession and with
// the curl command line tool (`curl -s -o`), in the same process run, so
// compare.sh can print their throughput ratio. Each iteration is timed from
// the start of the request until the file is complete (URLSession: until its
// completion runs; curl: until the process exits); deleting the file is not
// timed for either.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "platform/foundation/URLSession.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

constexpr size_t kFileSize = 100 * 1024 * 1024;

struct Fixture {
  testing_support::TempDir dir;
  std::unique_ptr<testing_support::LoopbackServer> server;
  std::string url;

  Fixture() {
    auto file = dir / "payload.bin";
    {
      std::ofstream out(file, std::ios::binary);
      std::mt19937_64 random(42);
      std::vector<uint64_t> block(1 << 17);
      for (size_t written = 0; written < kFileSize; written += block.size() * sizeof(uint64_t)) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    server = std::make_unique<testing_support::LoopbackServer>();
    server->serveFile("/payload.bin", file);
    url = server->url("/payload.bin");
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_URLSessionDownload(benchmark::State& state) {
  auto& f = fixture();
  platform::URLSession session;
  auto url = *platform::URL::fromString(f.url);
  for (auto _ : state) {
    std::promise<bool> done;
    auto future = done.get_future();
    auto task = session.downloadTaskWithURL(url, [&](auto location, auto response, auto error) {
      bool ok = location && !error && std::filesystem::file_size(location->path()) == kFileSize;
      done.set_value(ok);
    });
    task->resume();
    if (!future.get()) state.SkipWithError("the download failed");
    state.PauseTiming();
    session.callbackQueue().sync([] {});  // the temporary file's deletion
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_CurlCommandDownload(benchmark::State& state) {
  auto& f = fixture();
  std::string out = (f.dir / "curl-out.bin").string();
  for (auto _ : state) {
    const char* argv[] = {"curl", "-s", "-o", out.c_str(), f.url.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
    }
    state.PauseTiming();
    if (std::filesystem::file_size(out) != kFileSize) state.SkipWithError("curl wrote a short file");
    std::filesystem::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

}  // namespace

BENCHMARK(BM_URLSessionDownload)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CurlCommandDownload)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
