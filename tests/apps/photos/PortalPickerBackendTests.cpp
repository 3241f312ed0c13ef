/*
 * Checks that a PortalPickerBackend whose bus address cannot be reached still answers a pick with
 * a cancel carrying no paths, and that the callback runs on the ManualClock-driven main queue once
 * it is pumped.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/photos/PortalPickerBackend.h"
#include "tests/support/TempDir.h"

using namespace platform;

TEST(PortalPickerBackend, ABusThatCannotBeReachedAnswersAsACancelOnTheMainQueue) {
  auto queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
  MainQueue::setMain(queue);
  testing_support::TempDir dir;
  {
    // Nothing listens at the no-bus path inside the fresh temporary directory, so connecting
    // fails.
    PortalPickerBackend backend("unix:path=" + (dir / "no-bus").string());
    std::optional<PickerOutcome> got;
    PickerConfiguration configuration;
    configuration.filter = PickerFilter::images;
    backend.pick(configuration, "Choose", "", [&](PickerOutcome outcome) {
      EXPECT_TRUE(MainQueue::main().isCurrentThread());
      got = std::move(outcome);
    });
    EXPECT_TRUE(queue->pumpUntil([&] { return got.has_value(); }, 30));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, PickerOutcome::Kind::cancelled);
    EXPECT_TRUE(got->paths.empty());
  }
  MainQueue::setMain(nullptr);
}
