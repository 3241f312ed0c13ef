/*
 * Tests the dispatch primitives. Most tests run a MainQueue on a ManualClock, whose time moves
 * only inside runFor, so deadlines can be checked exactly; the steady-clock tests use real time
 * and real threads. They cover FIFO async order, delayed blocks, suspended and repeating timer
 * sources, run-loop timers, quitting from another thread, pumping with a timeout, owner-thread
 * checks, SerialQueue order, one-shot CompletionHandler calls and discarding pending work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/CompletionHandler.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RunLoopTimer.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TimerSource.h"

using namespace platform;

namespace {
struct ManualQueue {
  // Time starts at 1000, so expected times below read as 1000 plus their offset.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>(clock);
};
}  // namespace

TEST(MainQueue, AsyncBlocksRunInOrderIncludingOnesPostedWhileRunning) {
  ManualQueue q;
  std::vector<int> order;
  q.queue->async([&] {
    order.push_back(1);
    // Posted while block 1 runs, it goes behind block 2, which was already queued; drain keeps
    // going until this one has run too.
    q.queue->async([&] { order.push_back(3); });
  });
  q.queue->async([&] { order.push_back(2); });
  q.queue->drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, DelayedBlocksFireInDeadlineOrderThenFifoOnTies) {
  ManualQueue q;
  std::vector<std::pair<int, double>> fired;
  auto note = [&](int id) { return [&, id] { fired.emplace_back(id, q.clock->now()); }; };
  q.queue->asyncAfter(5, note(1));
  q.queue->asyncAfter(2, note(2));
  q.queue->asyncAfter(5, note(3));
  // A negative delay is due at once, at 1000.
  q.queue->asyncAfter(-1, note(4));
  // runFor(4) fires 4 at 1000 and 2 at 1002, then leaves the clock at 1004 though nothing more is
  // due.
  q.queue->runFor(4);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(4, 1000.0));
  EXPECT_EQ(fired[1], std::make_pair(2, 1002.0));
  EXPECT_EQ(q.clock->now(), 1004.0);
  q.queue->runFor(10);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[2], std::make_pair(1, 1005.0));
  // 1 and 3 share the deadline 1005 and fire in the order they were posted.
  EXPECT_EQ(fired[3], std::make_pair(3, 1005.0));
  EXPECT_EQ(q.clock->now(), 1014.0);
}

TEST(TimerSource, RepeatsFromFirstDeadlineOverHoursOfVirtualTime) {
  ManualQueue q;
  auto timer = q.queue->makeTimerSource();
  std::vector<double> times;
  timer->setEventHandler([&] { times.push_back(q.clock->now()); });
  // Due from 1000 every 0.5 s, but a new timer source stays suspended.
  timer->schedule(q.clock->now(), 0.5);
  q.queue->runFor(10);
  EXPECT_TRUE(times.empty()) << "a timer source is suspended until resumed";
  timer->resume();
  q.queue->runFor(6 * 3600);
  ASSERT_EQ(times.size(), 6u * 3600 * 2 + 1);
  // Resumed at 1010, it fires once for the past deadline rather than once per missed half second,
  // then every 0.5 s: 43201 fires through 1010 + 21600.
  EXPECT_EQ(times.front(), 1010.0);
  EXPECT_EQ(times[1], 1010.5);
  EXPECT_EQ(times.back(), 1010.0 + 6 * 3600);
}

TEST(TimerSource, CancelFromInsideHandlerStopsAndReleasesHandler) {
  ManualQueue q;
  auto timer = q.queue->makeTimerSource();
  auto owner = std::make_shared<int>(0);
  std::weak_ptr<int> weakOwner = owner;
  int fires = 0;
  timer->setEventHandler([&, owner] {
    // Cancels during its own third run, at 1003.
    if (++fires == 3) timer->cancel();
  });
  // The handler's copy is now the only owner, so expiry below shows that cancel released the
  // handler.
  owner.reset();
  timer->schedule(q.clock->now() + 1, 1);
  timer->resume();
  q.queue->runFor(100);
  EXPECT_EQ(fires, 3);
  EXPECT_TRUE(timer->isCancelled());
  EXPECT_TRUE(weakOwner.expired());
}

TEST(TimerSource, RescheduleReplacesPendingDeadlineAndOneShotFiresOnce) {
  ManualQueue q;
  auto timer = q.queue->makeTimerSource();
  std::vector<double> times;
  timer->setEventHandler([&] { times.push_back(q.clock->now()); });
  timer->schedule(q.clock->now() + 5, 0);
  timer->resume();
  q.queue->runFor(1);
  // Rescheduling at 1001 replaces the pending 1005 deadline; an interval of 0 makes it fire once,
  // at 1021.
  timer->schedule(q.clock->now() + 20, 0);
  q.queue->runFor(100);
  EXPECT_EQ(times, (std::vector<double>{1021.0}));
}

TEST(RunLoopTimer, FirstFiresOneIntervalAfterSchedulingAndInvalidateStops) {
  ManualQueue q;
  std::vector<double> times;
  // A repeating timer every 21600 s; the first fire comes one interval after scheduling, not at
  // once.
  auto timer = q.queue->scheduledTimer(21600, true, [&](RunLoopTimer& t) {
    times.push_back(q.clock->now());
    // Invalidating on the third fire leaves the last two of the five intervals silent.
    if (times.size() == 3) t.invalidate();
  });
  q.queue->runFor(21600 * 5);
  EXPECT_EQ(times, (std::vector<double>{1000.0 + 21600, 1000.0 + 43200, 1000.0 + 64800}));
  EXPECT_FALSE(timer->isValid());

  int once = 0;
  // A non-repeating timer fires once, 20 s after it is scheduled.
  q.queue->scheduledTimer(20, false, [&](RunLoopTimer&) { ++once; });
  q.queue->runFor(100);
  EXPECT_EQ(once, 1);
}

TEST(MainQueue, RunReturnsOnQuitFromAnotherThreadOnSteadyClock) {
  // The default constructor runs on the steady clock.
  auto queue = std::make_shared<MainQueue>();
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) queue->async([&] { ++ran; });
    // Quit is posted after the 100 increments, so FIFO order has run them all when run returns.
    queue->async([&] { queue->quit(); });
  });
  queue->run();
  poster.join();
  EXPECT_EQ(ran.load(), 100);
}

TEST(MainQueue, SteadyClockDelayedBlockWaitsForItsDeadline) {
  auto queue = std::make_shared<MainQueue>();
  double start = queue->now();
  double firedAt = 0;
  queue->asyncAfter(0.05, [&] {
    firedAt = queue->now();
    queue->quit();
  });
  queue->run();
  // Real time must have reached the deadline before the block ran.
  EXPECT_GE(firedAt - start, 0.05);
}

TEST(MainQueue, PumpUntilWaitsForWorkFromOtherThreadsWithoutMovingManualClock) {
  ManualQueue q;
  SerialQueue worker("worker");
  bool done = false;
  worker.async([&] { q.queue->async([&] { done = true; }); });
  // Waits for the block the worker posts, without moving the manual clock.
  EXPECT_TRUE(q.queue->pumpUntil([&] { return done; }));
  EXPECT_EQ(q.clock->now(), 1000.0);
  // A condition that never holds returns false once the 0.05 timeout passes.
  EXPECT_FALSE(q.queue->pumpUntil([] { return false; }, 0.05));
}

TEST(MainQueue, IsCurrentThreadOnlyOnOwner) {
  auto queue = std::make_shared<MainQueue>();
  // The thread that made the queue is its owner; any other thread is not.
  EXPECT_TRUE(queue->isCurrentThread());
  bool other = true;
  std::thread([&] { other = queue->isCurrentThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(SerialQueue, RunsBlocksInOrderOnOneThreadAndDrainsOnDestruction) {
  std::vector<int> order;
  std::thread::id firstThread, lastThread;
  {
    SerialQueue queue("q");
    for (int i = 0; i < 1000; ++i) {
      queue.async([&, i] {
        if (i == 0) firstThread = std::this_thread::get_id();
        if (i == 999) lastThread = std::this_thread::get_id();
        order.push_back(i);
      });
    }
  }
  // Leaving the scope destroyed the queue only after all 1000 blocks ran, so order can be read
  // here.
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[i], i);
  // The first and last blocks ran on the same thread, and not on the test's thread.
  EXPECT_EQ(firstThread, lastThread);
  EXPECT_NE(firstThread, std::this_thread::get_id());
}

TEST(CompletionHandler, CallsOnceWithMoveOnlyCaptures) {
  auto value = std::make_unique<int>(41);
  CompletionHandler<int(int)> handler([value = std::move(value)](int add) { return *value + add; });
  EXPECT_TRUE(handler);
  // A call consumes the handler: afterwards it tests false.
  EXPECT_EQ(handler(1), 42);
  EXPECT_FALSE(handler);
}

#ifndef NDEBUG
TEST(CompletionHandlerDeathTest, SecondCallIsCaught) {
  // Debug builds abort on a second call with a message containing this text.
  EXPECT_DEATH(
      {
        CompletionHandler<void()> handler([] {});
        handler();
        handler();
      },
      "called twice");
}
#endif

// At the end of the application, work that will never run lets go of what
// it holds at once, also work that letting go posts.
TEST(MainQueue, DiscardingPendingWorkReleasesItsCapturesAndRunsNothing) {
  ManualQueue q;
  int ran = 0;
  int released = 0;
  struct PostsWhenReleased {
    PostsWhenReleased(MainQueue* q, int* r, int* rel) : queue(q), ran(r), released(rel) {}
    MainQueue* queue;
    int* ran;
    int* released;
    ~PostsWhenReleased() {
      ++*released;
      // Its destructor posts new work, which discarding must also drop.
      if (queue) queue->async([ran = this->ran] { ++*ran; });
    }
  };
  // One object shared by both blocks; it is moved into the second, so the queue holds the only
  // references.
  auto holder = std::make_shared<PostsWhenReleased>(q.queue.get(), &ran, &released);
  q.queue->async([holder, &ran] { ++ran; });
  q.queue->asyncAfter(60, [holder = std::move(holder), &ran] { ++ran; });
  q.queue->discardPending();
  // Discarding destroys both captures at once, so the object's destructor has run exactly once by
  // here.
  EXPECT_EQ(released, 1);
  q.queue->runFor(120);
  // Neither discarded block nor the block posted from the destructor ran, even past the 60 s
  // deadline.
  EXPECT_EQ(ran, 0);
}
