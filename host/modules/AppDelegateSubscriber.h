#pragma once

// The base of an app-delegate subscriber: a class that receives the
// application-delegate callbacks the host's application delegate passes on.
// A subscriber says which callbacks it handles with handles(); only those
// are called. The defaults handle nothing and answer false.
//
//   class TolvarinPlaybackSubscriber final : public host::AppDelegateSubscriber {
//    public:
//     bool handles(host::AppDelegateCallback c) const override {
//       return c == host::AppDelegateCallback::didFinishLaunching;
//     }
//     bool didFinishLaunching(const host::ApplicationRef&, const host::LaunchOptions&) override;
//   };
//
// Thread rules: every callback is called on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Notification.h"
#include "platform/foundation/Object.h"

namespace platform {
class Application;
}  // namespace platform

namespace host {

using ApplicationRef = std::shared_ptr<platform::Application>;
// Launch options: none means the launch carried none.
using LaunchOptions = std::optional<platform::UserInfo>;

struct UserActivity {
  std::string activityType;
  std::optional<std::string> webpageURL;
  platform::UserInfo userInfo;
};

enum class BackgroundFetchResult { newData, noData, failed };

enum class AppDelegateCallback {
  willFinishLaunching,
  didFinishLaunching,
  didBecomeActive,
  willResignActive,
  didEnterBackground,
  willEnterForeground,
  willTerminate,
  openURL,
  continueUserActivity,
  handleEventsForBackgroundURLSession,
  didRegisterForRemoteNotifications,
  didFailToRegisterForRemoteNotifications,
  didReceiveRemoteNotification,
};

class AppDelegateSubscriber : public platform::Object {
 public:
  // Whether this subscriber wants the callback at all.
  virtual bool handles(AppDelegateCallback callback) const { return false; }

  virtual bool willFinishLaunching(const ApplicationRef& app, const LaunchOptions& options) { return false; }
  virtual bool didFinishLaunching(const ApplicationRef& app, const LaunchOptions& options) { return false; }
  virtual void didBecomeActive(const ApplicationRef& app) {}
  virtual void willResignActive(const ApplicationRef& app) {}
  virtual void didEnterBackground(const ApplicationRef& app) {}
  virtual void willEnterForeground(const ApplicationRef& app) {}
  virtual void willTerminate(const ApplicationRef& app) {}
  virtual bool openURL(const ApplicationRef& app, const std::string& url, const platform::UserInfo& options) {
    return false;
  }
  virtual bool continueUserActivity(const ApplicationRef& app, const UserActivity& activity) { return false; }
  // completion must be called exactly once.
  virtual void handleEventsForBackgroundURLSession(const ApplicationRef& app, const std::string& identifier,
                                                   std::function<void()> completion) {
    completion();
  }
  virtual void didRegisterForRemoteNotifications(const ApplicationRef& app, const std::vector<uint8_t>& deviceToken) {}
  virtual void didFailToRegisterForRemoteNotifications(const ApplicationRef& app, const std::string& error) {}
  // completion must be called exactly once.
  virtual void didReceiveRemoteNotification(const ApplicationRef& app, const platform::UserInfo& userInfo,
                                            std::function<void(BackgroundFetchResult)> completion) {
    completion(BackgroundFetchResult::noData);
  }
};

}  // namespace host
