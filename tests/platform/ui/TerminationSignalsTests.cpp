/*
 * Checks that SIGTERM and SIGINT sent to this process become TerminationSignals callbacks rather
 * than ending it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/TerminationSignals.h"

using namespace platform;

TEST(TerminationSignals, TurnsSigtermAndSigintIntoCallbacks) {
  auto queue = std::make_shared<MainQueue>();
  std::atomic<int> last{0};
  std::atomic<int> count{0};
  {
    // The empty task wakes the queue so pumpUntil re-reads count. signals is destroyed at the
    // closing brace.
    TerminationSignals signals([&](int signal) {
      last = signal;
      ++count;
      queue->async([] {});
    });
    ASSERT_TRUE(signals.isWatching());
    kill(getpid(), SIGTERM);
    EXPECT_TRUE(queue->pumpUntil([&] { return count == 1; }));
    EXPECT_EQ(last, SIGTERM);
    kill(getpid(), SIGINT);
    EXPECT_TRUE(queue->pumpUntil([&] { return count == 2; }));
    EXPECT_EQ(last, SIGINT);
  }
  // The process is still here: the signals were handled, not fatal.
  SUCCEED();
}
