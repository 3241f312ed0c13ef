#pragma once

// The host's application delegate. The application's own delegate derives
// from it (and is made by its runtime class name through
// platform::ClassRegistry). Every callback is passed on to the process's
// app-delegate subscribers that handle it, in registration order: first the
// host's own subscriber, then the module provider's subscribers in list
// order.
//
// - The launch (willFinishLaunching, didFinishLaunching) ignores the
//   subscribers' answers and answers true.
// - openURL and continueUserActivity answer whether any subscriber that
//   handles them answered true (each is still called).
// - The callbacks with a completion call it exactly once, after every
//   handling subscriber has called its own (or at once when none handles).
//
// Thread rules: the subscriber list may be registered from any thread, once
// at program start; every callback runs on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/modules/AppDelegateSubscriber.h"
#include "host/modules/ModuleProvider.h"
#include "platform/foundation/Object.h"

namespace host {

class AppDelegateBase : public platform::Object {
 public:
  using Subscribers = std::vector<std::shared_ptr<AppDelegateSubscriber>>;

  // Builds the process's subscriber list: the host's own subscriber, then
  // one instance of each subscriber class of the provider (the one found
  // under kModuleProviderClassName when none is given), in list order.
  // Replaces any earlier list. Call it at program start, before the
  // application delegate exists; otherwise the first use builds it.
  static void registerSubscribers(std::shared_ptr<ModuleProvider> provider = nullptr);
  static Subscribers subscribers();

  // The launch fan-out: calls didFinishLaunching of each subscriber that
  // handles it, in order, ignores the answers and answers true.
  static bool launch(const ApplicationRef& app, const LaunchOptions& options);

  // Application-delegate callbacks, each passed on as described above.
  virtual bool willFinishLaunching(const ApplicationRef& app, const LaunchOptions& options);
  virtual bool didFinishLaunching(const ApplicationRef& app, const LaunchOptions& options);
  virtual void didBecomeActive(const ApplicationRef& app);
  virtual void willResignActive(const ApplicationRef& app);
  virtual void didEnterBackground(const ApplicationRef& app);
  virtual void willEnterForeground(const ApplicationRef& app);
  virtual void willTerminate(const ApplicationRef& app);
  virtual bool openURL(const ApplicationRef& app, const std::string& url, const platform::UserInfo& options);
  virtual bool continueUserActivity(const ApplicationRef& app, const UserActivity& activity);
  virtual void handleEventsForBackgroundURLSession(const ApplicationRef& app, const std::string& identifier,
                                                   std::function<void()> completion);
  virtual void didRegisterForRemoteNotifications(const ApplicationRef& app, const std::vector<uint8_t>& deviceToken);
  virtual void didFailToRegisterForRemoteNotifications(const ApplicationRef& app, const std::string& error);
  virtual void didReceiveRemoteNotification(const ApplicationRef& app, const platform::UserInfo& userInfo,
                                            std::function<void(BackgroundFetchResult)> completion);
};

}  // namespace host
