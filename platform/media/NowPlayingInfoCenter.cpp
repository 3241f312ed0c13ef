/*
 * Keeps the process-wide default center in a static slot that is created on first use, and
 * implements set, read and listener bookkeeping. A set stores the value and copies the listener
 * list under mutex_, then calls the copies outside that lock. setMutex_ keeps whole sets in order.
 */
#include "platform/media/NowPlayingInfoCenter.h"

#include <algorithm>

namespace platform {

namespace {
std::mutex& defaultMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<NowPlayingInfoCenter>& defaultSlot() {
  static std::shared_ptr<NowPlayingInfoCenter> slot;
  return slot;
}
}  // namespace

NowPlayingInfoCenter& NowPlayingInfoCenter::defaultCenter() {
  std::lock_guard lock(defaultMutex());
  auto& slot = defaultSlot();
  // A slot cleared with setDefaultCenter(nullptr) is refilled with a fresh, empty center on the
  // next call.
  if (!slot) slot = std::make_shared<NowPlayingInfoCenter>();
  return *slot;
}

void NowPlayingInfoCenter::setDefaultCenter(std::shared_ptr<NowPlayingInfoCenter> center) {
  std::lock_guard lock(defaultMutex());
  defaultSlot() = std::move(center);
}

void NowPlayingInfoCenter::setNowPlayingInfo(std::optional<NowPlayingInfo> info) {
  // Taken before mutex_ and held through the listener calls, so a second set waits until every
  // listener has heard the first.
  std::lock_guard setLock(setMutex_);
  std::vector<Token> listeners;
  {
    std::lock_guard lock(mutex_);
    info_ = info;
    listeners = listeners_;
  }
  for (auto& token : listeners) {
    // A subscription with an empty listener is skipped.
    if (token->listener_) token->listener_(info);
  }
}

std::optional<NowPlayingInfo> NowPlayingInfoCenter::nowPlayingInfo() const {
  std::lock_guard lock(mutex_);
  return info_;
}

NowPlayingInfoCenter::Token NowPlayingInfoCenter::addListener(Listener listener) {
  auto token = std::make_shared<Subscription>();
  token->listener_ = std::move(listener);
  std::lock_guard lock(mutex_);
  listeners_.push_back(token);
  return token;
}

void NowPlayingInfoCenter::removeListener(const Token& token) {
  std::lock_guard lock(mutex_);
  // Removal matches by token identity; a token that is not in the list changes nothing.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), token), listeners_.end());
}

}  // namespace platform
