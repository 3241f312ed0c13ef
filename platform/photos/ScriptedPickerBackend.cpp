/*
 * Keeps each pick's configuration and parent window and queues its callback; answer() takes the
 * oldest callback first and posts it to the main queue, so a caller never hears back from inside
 * its own pick() call.
 */
#include "platform/photos/ScriptedPickerBackend.h"

#include "platform/dispatch/MainQueue.h"

namespace platform {

void ScriptedPickerBackend::pick(const PickerConfiguration& configuration, const std::string&,
                                 const std::string& parentWindow, Done done) {
  assertOnMainQueue();
  requests_.push_back(configuration);
  parentWindows_.push_back(parentWindow);
  waiting_.push_back(std::move(done));
  // Answers the oldest waiting pick, which is this one only if no earlier pick was still waiting.
  if (automatic_) answer(*automatic_);
}

bool ScriptedPickerBackend::answer(PickerOutcome outcome) {
  assertOnMainQueue();
  if (waiting_.empty()) return false;
  auto done = std::move(waiting_.front());
  waiting_.erase(waiting_.begin());
  MainQueue::main().async(
      [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  return true;
}

}  // namespace platform
