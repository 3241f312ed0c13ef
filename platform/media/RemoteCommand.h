#pragma once

// One remote command of the system's media controls (play, pause, toggle).
// Handlers are added with addTarget and stay until removeTarget is called
// with the target object it answered: dropping the target object leaves the
// handler registered. A command may carry several handlers; dispatching the
// command calls every handler in the order they were added and answers
// each one's status, in that order. dispatch is how a desktop bridge (or a
// test) delivers a command press.
//
// Thread rules: every method may be called from any thread. Handlers run
// synchronously on the dispatching thread, outside the command's lock, so a
// handler may add targets (they first hear the next dispatch).

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Object.h"

namespace platform {

enum class RemoteCommandHandlerStatus : long {
  success = 0,
  noSuchContent = 100,
  noActionableNowPlayingItem = 110,
  deviceNotFound = 120,
  commandFailed = 200,
};

class RemoteCommand;

struct RemoteCommandEvent {
  const RemoteCommand* command = nullptr;
};

class RemoteCommand {
 public:
  using Handler = std::function<RemoteCommandHandlerStatus(const RemoteCommandEvent&)>;
  // The object addTarget answers; removeTarget takes it back.
  class Target : public Object {
   private:
    friend class RemoteCommand;
    Handler handler_;
  };

  RemoteCommand() = default;
  RemoteCommand(const RemoteCommand&) = delete;
  RemoteCommand& operator=(const RemoteCommand&) = delete;

  std::shared_ptr<Object> addTarget(Handler handler);
  // Removes the handler behind target (a target of another command, or one
  // already removed, is ignored).
  void removeTarget(const std::shared_ptr<Object>& target);
  size_t targetCount() const;

  // Calls every handler and answers their statuses in order (empty when the
  // command has no handler).
  std::vector<RemoteCommandHandlerStatus> dispatch() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Target>> targets_;
};

}  // namespace platform
