#pragma once

// Named notifications, delivered to block observers.
//
// Thread rules: every method may be called from any thread. An observer
// added with a queue receives each notification as an async block on that
// queue; one added without a queue receives it synchronously on the posting
// thread. Removing an observer (by its token) is safe at any time, also from
// inside a delivery: a removed observer receives nothing further, not even
// deliveries already queued. Dropping a token does not remove the observer;
// it stays registered until removeObserver is called with its token.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Notification.h"

namespace platform {

class MainQueue;

class NotificationCenter {
 public:
  class Observation;
  using Token = std::shared_ptr<Observation>;
  using Block = std::function<void(const Notification&)>;

  NotificationCenter() = default;

  // The process's center. Tests may install another with setDefaultCenter.
  static NotificationCenter& defaultCenter();
  static void setDefaultCenter(std::shared_ptr<NotificationCenter> center);

  // name: the notification name to receive. object: only notifications from
  // this sender (compared by identity), or any sender when null. queue: where
  // to deliver, or null for synchronous delivery on the posting thread.
  Token addObserver(std::string name, std::shared_ptr<Object> object, std::shared_ptr<MainQueue> queue, Block block);
  void removeObserver(const Token& token);

  void post(const std::string& name, std::shared_ptr<Object> object = nullptr,
            std::optional<UserInfo> userInfo = std::nullopt);
  void post(const Notification& notification);

  size_t observerCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Token> observations_;
};

class NotificationCenter::Observation {
 public:
  bool removed() const;

 private:
  friend class NotificationCenter;
  std::string name_;
  std::weak_ptr<Object> object_;
  const Object* objectIdentity_ = nullptr;
  std::shared_ptr<MainQueue> queue_;
  Block block_;
  mutable std::mutex mutex_;
  bool removed_ = false;
};

}  // namespace platform
