#include <atomic>
#include <thread>

#include "tests/apps/sounds/SoundsHarness.h"

using namespace platform;

// "state" runs on the script thread while the main queue changes the
// session: every answer must belong to one session (its minutes with its
// path, a "left" within its total), never a mix of two.
TEST_F(SoundsTest, StateReadFromAnotherThreadIsAlwaysOneSessionsSnapshot) {
  const auto one = serveSound("/one/a.wav", 20);
  const auto two = serveSound("/two/b.wav", 30);
  // Both copies cached first, so that the sessions below start at once.
  for (auto [url, length, minutes] : {std::tuple{one, 20.0, 1.0}, std::tuple{two, 30.0, 2.0}}) {
    auto answer = play(url, length, minutes);
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  }
  call("stop");
  drain();

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> problems;
  std::thread reader([&] {
    while (!done.load()) {
      auto value = state();
      const auto* status = value.find("status");
      const auto* left = value.find("left");
      const auto* minutes = value.find("minutes");
      const auto* path = value.find("path");
      if (!status || !left || !minutes || !path) {
        problems.push_back("missing key");
        continue;
      }
      const double m = minutes->asDouble().value_or(-1);
      const std::string p = *path->asString();
      const double l = left->asDouble().value_or(-1);
      const bool consistent = (m == 1 && p == "/one/a.wav") || (m == 2 && p == "/two/b.wav");
      if (!consistent) problems.push_back("minutes " + std::to_string(m) + " with path " + p);
      if (l < 0 || l > (m * 60 + 5) * 1000) problems.push_back("left " + std::to_string(l));
      ++reads;
    }
  });
  for (int i = 0; i < 40; ++i) {
    auto answer = play(i % 2 ? two : one, i % 2 ? 30 : 20, i % 2 ? 2 : 1);
    drain();
    runFor(1.5);
    call("pause");
    drain();
    runFor(0.5);
    call("resume");
    drain();
    runFor(1);
    if (i % 3 == 0) {
      call("stop");
      drain();
    }
  }
  while (reads.load() < 100) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_TRUE(problems.empty()) << problems.size() << " inconsistent answers, first: " << problems.front();
}
