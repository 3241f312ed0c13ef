/*
 * Keeps a command's handlers as Target objects in the order they were added. dispatch copies the
 * list under the lock and calls each handler outside it, collecting one status per target.
 */
#include "platform/media/RemoteCommand.h"

#include <algorithm>

namespace platform {

std::shared_ptr<Object> RemoteCommand::addTarget(Handler handler) {
  auto target = std::make_shared<Target>();
  target->handler_ = std::move(handler);
  std::lock_guard lock(mutex_);
  targets_.push_back(target);
  return target;
}

void RemoteCommand::removeTarget(const std::shared_ptr<Object>& target) {
  std::lock_guard lock(mutex_);
  // Targets are compared by pointer, so a target from another command matches nothing.
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                [&](const std::shared_ptr<Target>& t) { return t.get() == target.get(); }),
                 targets_.end());
}

size_t RemoteCommand::targetCount() const {
  std::lock_guard lock(mutex_);
  return targets_.size();
}

std::vector<RemoteCommandHandlerStatus> RemoteCommand::dispatch() const {
  std::vector<std::shared_ptr<Target>> targets;
  {
    std::lock_guard lock(mutex_);
    targets = targets_;
  }
  std::vector<RemoteCommandHandlerStatus> answers;
  answers.reserve(targets.size());
  RemoteCommandEvent event{this};
  for (auto& target : targets) {
    // A target with an empty handler answers commandFailed. For example, two targets where the
    // second is empty give {first status, commandFailed}.
    answers.push_back(target->handler_ ? target->handler_(event) : RemoteCommandHandlerStatus::commandFailed);
  }
  return answers;
}

}  // namespace platform
