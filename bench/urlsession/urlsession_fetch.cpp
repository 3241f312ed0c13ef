// Downloads one URL with URLSession to its temporary file and exits once the
// completion has run, so compare.sh can time it as a whole process against
// `curl -s -o`. Exit status 0 when the download succeeded and, if given, had
// the expected size.
//
// Usage: bench_urlsession_fetch URL [EXPECTED-BYTES]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "platform/foundation/URLSession.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: bench_urlsession_fetch URL [EXPECTED-BYTES]\n", stderr);
    return 2;
  }
  const auto url = platform::URL::fromString(argv[1]);
  if (!url) return 2;
  const long long expected = argc == 3 ? std::atoll(argv[2]) : -1;
  platform::URLSession session;
  std::promise<bool> done;
  auto task = session.downloadTaskWithURL(*url, [&](auto location, auto, auto error) {
    std::error_code sizeError;
    const bool ok = location && !error &&
                    (expected < 0 || std::filesystem::file_size(location->path(), sizeError) ==
                                         static_cast<std::uintmax_t>(expected));
    done.set_value(ok);
  });
  task->resume();
  const bool ok = done.get_future().get();
  session.callbackQueue().sync([] {});  // the temporary file's deletion
  if (!ok) std::fprintf(stderr, "the download of %s failed\n", argv[1]);
  return ok ? 0 : 1;
}
