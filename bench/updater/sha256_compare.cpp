// Hashes one 1 GiB file with the updater's memory-mapped one-pass SHA-256 and
// with `openssl dgst -sha256`, alternating, and prints the best throughput of
// each and their ratio (updater / openssl; the target is at least 0.9). The
// file is made in a fresh temporary folder and deleted afterwards.
//
// Usage: bench_updater_sha256 [size-in-MiB] [rounds]

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool makeFile(const std::string& path, size_t mebibytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
  std::mt19937_64 random(42);
  bool ok = true;
  for (size_t i = 0; i < mebibytes && ok; ++i) {
    for (auto& word : block) word = random();
    ok = ::write(fd, block.data(), 1 << 20) == (1 << 20);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  char pattern[] = "/tmp/tolvarin-sha256-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  const std::string file = (dir / "Tolvarin.zip").string();
  int status = 0;
  if (!makeFile(file, mebibytes)) {
    std::fprintf(stderr, "could not write %s\n", file.c_str());
    status = 1;
  } else {
    const std::string openssl = "/usr/bin/openssl";
    const std::string quiet = "exec " + openssl + " dgst -sha256 '" + file + "' > /dev/null";
    // Warm the page cache once with each reader, so both read from memory.
    const auto warm = TolvarinMacUpdater::sha256OfFile(file);
    TolvarinMacUpdater::spawn("/bin/sh", {"-c", quiet}, true);
    double bestOurs = 1e30, bestPeer = 1e30;
    for (int round = 0; round < rounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      const auto digest = TolvarinMacUpdater::sha256OfFile(file);
      bestOurs = std::min(bestOurs, seconds(start));
      if (!digest || digest != warm) status = 1;

      start = std::chrono::steady_clock::now();
      if (TolvarinMacUpdater::spawn("/bin/sh", {"-c", quiet}, true) != 0) status = 1;
      bestPeer = std::min(bestPeer, seconds(start));
    }
    const double size = static_cast<double>(mebibytes);
    std::printf("file: %zu MiB, best of %d rounds\n", mebibytes, rounds);
    std::printf("updater mapped SHA-256: %.3f s  %.0f MiB/s\n", bestOurs, size / bestOurs);
    std::printf("openssl dgst -sha256:   %.3f s  %.0f MiB/s\n", bestPeer, size / bestPeer);
    std::printf("ratio (updater / openssl throughput): %.2f (target >= 0.90)\n", bestPeer / bestOurs);
    if (status != 0) std::fprintf(stderr, "a digest failed or differed between rounds\n");
  }
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return status;
}
