/*
 * Checks that a post reaches each observer whose name matches and whose sender is null or the
 * posting object, that queue-bound observers run only when their queue drains, and that removing
 * observers during delivery is tolerated.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

namespace {
// Empty subclass of Object whose instances serve only as distinct senders.
struct Sender : Object {};
}  // namespace

TEST(NotificationCenter, FiltersByNameAndSenderAndKeepsValueTypes) {
  NotificationCenter center;
  auto a = std::make_shared<Sender>();
  auto b = std::make_shared<Sender>();
  int any = 0, fromA = 0;
  std::optional<uint64_t> type;
  std::optional<uint64_t> signedAsUnsigned;
  // A null sender means this observer hears every "n" post, and each call overwrites both
  // optionals with that post's values.
  auto t1 = center.addObserver("n", nullptr, nullptr, [&](const Notification& n) {
    ++any;
    type = n.unsignedValue("type");
    signedAsUnsigned = n.unsignedValue("signed");
  });
  auto t2 = center.addObserver("n", a, nullptr, [&](const Notification&) { ++fromA; });
  // The post from a reaches both observers (any 1, fromA 1), the one from b reaches only the first
  // (any 2), and "other" reaches neither.
  center.post("n", a, UserInfo{{"type", uint64_t{1}}, {"signed", int64_t{1}}});
  center.post("n", b);
  center.post("other", a);
  EXPECT_EQ(any, 2);
  EXPECT_EQ(fromA, 1);
  EXPECT_FALSE(type.has_value()) << "the last post carried no user info";
  center.post("n", nullptr, UserInfo{{"type", uint64_t{1}}, {"signed", int64_t{1}}});
  EXPECT_EQ(type, 1u);
  // unsignedValue returns a value stored as uint64_t but nothing for one stored as int64_t, even
  // though that value is 1.
  EXPECT_FALSE(signedAsUnsigned.has_value());
}

TEST(NotificationCenter, QueueObserverRunsOnQueueAndRemovalCancelsPendingDelivery) {
  NotificationCenter center;
  auto queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
  std::vector<std::thread::id> threads;
  auto token = center.addObserver("n", nullptr, queue,
                                  [&](const Notification&) { threads.push_back(std::this_thread::get_id()); });
  // The post runs nothing on the posting thread; delivery waits until the queue is drained on the
  // test thread.
  std::thread([&] { center.post("n"); }).join();
  EXPECT_TRUE(threads.empty());
  queue->drain();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());

  center.post("n");
  // Removing the observer after the post but before the drain also drops the delivery that is
  // already queued.
  center.removeObserver(token);
  queue->drain();
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, RemovingDuringDeliveryIsSafeAndDroppedTokenKeepsObserver) {
  NotificationCenter center;
  int first = 0, second = 0;
  NotificationCenter::Token firstToken, secondToken;
  firstToken = center.addObserver("n", nullptr, nullptr, [&](const Notification&) {
    ++first;
    // The second observer is removed before the center reaches it in this same post, so it never
    // runs, not even once.
    center.removeObserver(secondToken);
    center.removeObserver(firstToken);
  });
  secondToken = center.addObserver("n", nullptr, nullptr, [&](const Notification&) { ++second; });
  center.post("n");
  center.post("n");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);

  int kept = 0;
  {
    // The token is discarded at the end of this block, yet the observer still hears "k", so
    // dropping a token does not remove its observer.
    center.addObserver("k", nullptr, nullptr, [&](const Notification&) { ++kept; });
  }
  center.post("k");
  EXPECT_EQ(kept, 1);
}
