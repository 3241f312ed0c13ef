/*
 * Tests remote commands. Each command keeps its own ordered list of handlers, and dispatch calls
 * every one of them on the calling thread, returning their statuses in call order. A failing
 * status does not stop later handlers. Removal by token touches only the command that issued it,
 * and a handler added during a dispatch first runs on the next one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/media/RemoteCommandCenter.h"

using namespace platform;
using Status = RemoteCommandHandlerStatus;

TEST(RemoteCommand, EveryHandlerAnswersInOrderAndDroppingTheTargetKeepsIt) {
  RemoteCommandCenter center;
  std::vector<int> calls;
  // The token addTarget returns is thrown away here, yet the handler stays registered.
  center.togglePlayPauseCommand().addTarget([&](const RemoteCommandEvent& e) {
    // The event carries the address of the command that dispatched it.
    EXPECT_EQ(e.command, &center.togglePlayPauseCommand());
    calls.push_back(1);
    return Status::commandFailed;
  });
  center.togglePlayPauseCommand().addTarget([&](const RemoteCommandEvent&) {
    calls.push_back(2);
    return Status::success;
  });
  // The first handler's commandFailed does not stop the second from running.
  EXPECT_EQ(center.togglePlayPauseCommand().dispatch(), (std::vector<Status>{Status::commandFailed, Status::success}));
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_TRUE(center.playCommand().dispatch().empty()) << "commands do not share handlers";
  EXPECT_TRUE(center.pauseCommand().dispatch().empty());
}

TEST(RemoteCommand, RemoveTargetTakesOnlyItsOwnHandler) {
  RemoteCommand play, pause;
  auto a = play.addTarget([](const RemoteCommandEvent&) { return Status::success; });
  play.addTarget([](const RemoteCommandEvent&) { return Status::commandFailed; });
  // A token given to the wrong command leaves the owner's two handlers in place.
  pause.removeTarget(a);
  EXPECT_EQ(play.targetCount(), 2u);
  play.removeTarget(a);
  // Removing the same token twice does no harm; only the commandFailed handler is left.
  play.removeTarget(a);
  EXPECT_EQ(play.dispatch(), std::vector<Status>{Status::commandFailed});
}

TEST(RemoteCommand, HandlerAddedDuringDispatchHearsTheNextOne) {
  RemoteCommand command;
  int late = 0;
  command.addTarget([&](const RemoteCommandEvent&) {
    command.addTarget([&](const RemoteCommandEvent&) {
      ++late;
      return Status::success;
    });
    return Status::success;
  });
  // The first dispatch runs only the original handler, so late stays 0; the second runs both.
  EXPECT_EQ(command.dispatch().size(), 1u);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(command.dispatch().size(), 2u);
  EXPECT_EQ(late, 1);
}

TEST(RemoteCommand, DispatchRunsHandlersOnTheCallingThread) {
  RemoteCommand command;
  std::thread::id ran;
  command.addTarget([&](const RemoteCommandEvent&) {
    ran = std::this_thread::get_id();
    return Status::success;
  });
  std::thread::id caller;
  std::thread([&] {
    caller = std::this_thread::get_id();
    command.dispatch();
  }).join();
  EXPECT_EQ(ran, caller);
}

TEST(RemoteCommandCenter, SharedCenterCanBeReplaced) {
  auto mine = std::make_shared<RemoteCommandCenter>();
  RemoteCommandCenter::setSharedCommandCenter(mine);
  EXPECT_EQ(&RemoteCommandCenter::sharedCommandCenter(), mine.get());
  // Reset so later tests do not see this center.
  RemoteCommandCenter::setSharedCommandCenter(nullptr);
}
