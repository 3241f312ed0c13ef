// Prints the SHA-256 of one file as the updater computes it for a downloaded
// archive, so compare_sha256.sh can time it as a whole process against
// `openssl dgst -sha256`.
//
// Usage: bench_updater_sha256 FILE

#include <cstdio>

#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_updater_sha256 FILE\n", stderr);
    return 2;
  }
  const auto digest = TolvarinMacUpdater::sha256OfFile(argv[1]);
  if (!digest) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::printf("%s  %s\n", digest->c_str(), argv[1]);
  return 0;
}
