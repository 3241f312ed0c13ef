/*
 * Hands out one shared ProcessInfo, created on first request behind a file-local mutex and slot,
 * and answers facts read from the running process. Activities are kept as shared tokens in active_
 * under mutex_, and listeners are kept in listeners_. Both draw identifiers from the same counter.
 * notify copies the listener list under the lock and then calls each listener after the lock is
 * released, so a listener may begin or end activities itself.
 */
#include "platform/foundation/ProcessInfo.h"

#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace platform {

namespace {
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ProcessInfo>& sharedSlot() {
  static std::shared_ptr<ProcessInfo> slot;
  return slot;
}
}  // namespace

std::shared_ptr<ProcessInfo> ProcessInfo::processInfo() {
  std::lock_guard lock(sharedMutex());
  auto& slot = sharedSlot();
  // An empty slot, whether first use or after setProcessInfo(nullptr), gets a fresh default
  // instance here.
  if (!slot) slot = std::make_shared<ProcessInfo>();
  return slot;
}

void ProcessInfo::setProcessInfo(std::shared_ptr<ProcessInfo> info) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(info);
}

pid_t ProcessInfo::processIdentifier() const { return ::getpid(); }

std::map<std::string, std::string> ProcessInfo::environment() const {
  std::map<std::string, std::string> values;
  // environ may be null. Entries without "=" or with an empty name are skipped, and emplace keeps
  // the first of two entries with the same name.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    values.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return values;
}

ProcessInfo::ActivityToken ProcessInfo::beginActivity(ActivityOptions options, std::string reason) {
  auto activity = std::make_shared<Activity>();
  activity->options = options;
  activity->reason = std::move(reason);
  {
    std::lock_guard lock(mutex_);
    // Activities and listeners share nextIdentifier_, so an activity and a listener never get the
    // same number within one instance.
    activity->identifier = nextIdentifier_++;
    active_.push_back(activity);
  }
  // This is called after the lock is released because a listener that calls back into
  // beginActivity or endActivity would otherwise deadlock on mutex_.
  notify(*activity, true);
  return activity;
}

void ProcessInfo::endActivity(const ActivityToken& token) {
  if (!token) return;
  {
    std::lock_guard lock(mutex_);
    // Tokens are compared by pointer. A token that has already ended, or one from another
    // instance, returns here without notifying.
    auto it = std::find(active_.begin(), active_.end(), token);
    if (it == active_.end()) return;
    active_.erase(it);
  }
  notify(*token, false);
}

std::vector<ProcessInfo::Activity> ProcessInfo::activeActivities() const {
  std::lock_guard lock(mutex_);
  std::vector<Activity> activities;
  activities.reserve(active_.size());
  for (const auto& token : active_) activities.push_back(*token);
  return activities;
}

uint64_t ProcessInfo::addActivityListener(ActivityListener listener) {
  std::lock_guard lock(mutex_);
  uint64_t identifier = nextIdentifier_++;
  listeners_.emplace(identifier, std::make_shared<ActivityListener>(std::move(listener)));
  return identifier;
}

void ProcessInfo::removeActivityListener(uint64_t identifier) {
  std::lock_guard lock(mutex_);
  listeners_.erase(identifier);
}

void ProcessInfo::notify(const Activity& activity, bool began) {
  // The snapshot holds the shared pointers, so a listener removed during delivery stays alive
  // until this call ends. It may still hear this one event.
  std::vector<std::shared_ptr<ActivityListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [identifier, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) (*listener)(activity, began);
}

}  // namespace platform
