/*
 * Registers observation tokens and routes posted notifications to those whose name matches and
 * whose sender, when one was given, is the same object. Post collects the matches under the
 * center's mutex and delivers them after releasing it, either inline or queued. Each token's own
 * mutex guards its block and removed flag, and every delivery checks that flag again just before
 * calling.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"

namespace platform {

namespace {
std::mutex& defaultMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<NotificationCenter>& defaultSlot() {
  static std::shared_ptr<NotificationCenter> slot;
  return slot;
}
}  // namespace

NotificationCenter& NotificationCenter::defaultCenter() {
  std::lock_guard lock(defaultMutex());
  auto& slot = defaultSlot();
  if (!slot) slot = std::make_shared<NotificationCenter>();
  return *slot;
}

void NotificationCenter::setDefaultCenter(std::shared_ptr<NotificationCenter> center) {
  std::lock_guard lock(defaultMutex());
  defaultSlot() = std::move(center);
}

bool NotificationCenter::Observation::removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, std::shared_ptr<Object> object,
                                                          std::shared_ptr<MainQueue> queue, Block block) {
  auto token = std::make_shared<Observation>();
  token->name_ = std::move(name);
  token->object_ = object;
  // The sender is held weakly, so observing does not keep it alive; matching uses the saved
  // address instead.
  token->objectIdentity_ = object.get();
  token->queue_ = std::move(queue);
  token->block_ = std::move(block);
  std::lock_guard lock(mutex_);
  observations_.push_back(token);
  return token;
}

void NotificationCenter::removeObserver(const Token& token) {
  if (!token) return;
  Block dropped;
  {
    std::lock_guard lock(token->mutex_);
    token->removed_ = true;
    // The block is moved into a local, so it is destroyed only after both locks are released.
    dropped = std::move(token->block_);
    token->block_ = nullptr;
  }
  std::lock_guard lock(mutex_);
  observations_.erase(std::remove(observations_.begin(), observations_.end(), token), observations_.end());
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(mutex_);
  return observations_.size();
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<Object> object,
                              std::optional<UserInfo> userInfo) {
  post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<Token> targets;
  {
    // Matches are copied out, so blocks run without the center's mutex and are free to add, remove
    // or post.
    std::lock_guard lock(mutex_);
    for (const auto& observation : observations_) {
      if (observation->name_ != notification.name) continue;
      // An observer with no sender matches any sender, a null one included.
      if (observation->objectIdentity_ && observation->objectIdentity_ != notification.object.get()) continue;
      targets.push_back(observation);
    }
  }
  auto shared = std::make_shared<const Notification>(notification);
  for (const auto& target : targets) {
    auto deliver = [target, shared] {
      Block block;
      {
        std::lock_guard lock(target->mutex_);
        if (target->removed_) return;
        // The block is copied and then called outside the token's lock, so it may remove its own
        // observer.
        block = target->block_;
      }
      if (block) block(*shared);
    };
    if (target->queue_) {
      target->queue_->async(std::move(deliver));
    } else {
      deliver();
    }
  }
}

}  // namespace platform
