/*
 * Keeps one process-wide subscriber list behind a function-local mutex. The list is built by
 * registerSubscribers or lazily by the first subscribers() call, and the host's own subscriber is
 * always first. Each callback takes a copy of the list and calls, in order, the subscribers whose
 * handles() accepts that callback. Callbacks with completions wrap each subscriber's completion in
 * a guard that ignores repeat calls and counts down a shared Countdown. The stored completion then
 * runs on whichever thread delivers the last count.
 */
#include "host/modules/AppDelegateBase.h"

#include <atomic>
#include <mutex>

#include "host/modules/HostAppDelegateSubscriber.h"

namespace host {

namespace {

std::mutex& listMutex() {
  static std::mutex mutex;
  return mutex;
}

// An empty optional means the list has not been built yet; once built, it always holds at least
// the host subscriber.
std::optional<AppDelegateBase::Subscribers>& list() {
  static std::optional<AppDelegateBase::Subscribers> subscribers;
  return subscribers;
}

// Factories that are empty, or that return null, are skipped, so the list holds only live
// subscribers.
AppDelegateBase::Subscribers makeList(const std::shared_ptr<ModuleProvider>& provider) {
  AppDelegateBase::Subscribers subscribers;
  subscribers.push_back(std::make_shared<HostAppDelegateSubscriber>());
  for (const auto& make : provider->getAppDelegateSubscribers()) {
    if (!make) continue;
    if (auto subscriber = make()) subscribers.push_back(std::move(subscriber));
  }
  return subscribers;
}

template <typename F>
void forEachHandling(AppDelegateCallback callback, F&& f) {
  // subscribers() returns a copy, so a registerSubscribers call during the loop does not change
  // this iteration, and the shared pointers keep each subscriber alive.
  for (const auto& subscriber : AppDelegateBase::subscribers()) {
    if (subscriber->handles(callback)) f(*subscriber);
  }
}

// Calls done once, after `count` completions have arrived (at once for 0).
template <typename Result>
struct Countdown {
  std::mutex mutex;
  size_t left;
  Result result;
  std::function<void(Result)> done;
};

}  // namespace

void AppDelegateBase::registerSubscribers(std::shared_ptr<ModuleProvider> provider) {
  if (!provider) provider = ModuleProvider::lookup();
  // The list is built before the mutex is taken, so subscriber constructors never run while the
  // mutex is held.
  auto subscribers = makeList(provider);
  std::lock_guard lock(listMutex());
  list() = std::move(subscribers);
}

AppDelegateBase::Subscribers AppDelegateBase::subscribers() {
  {
    std::lock_guard lock(listMutex());
    if (list()) return *list();
  }
  // Made outside the lock: subscriber constructors may call anything.
  auto made = makeList(ModuleProvider::lookup());
  std::lock_guard lock(listMutex());
  if (!list()) list() = std::move(made);
  return *list();
}

bool AppDelegateBase::launch(const ApplicationRef& app, const LaunchOptions& options) {
  forEachHandling(AppDelegateCallback::didFinishLaunching,
                  [&](AppDelegateSubscriber& s) { (void)s.didFinishLaunching(app, options); });
  return true;
}

bool AppDelegateBase::willFinishLaunching(const ApplicationRef& app, const LaunchOptions& options) {
  forEachHandling(AppDelegateCallback::willFinishLaunching,
                  [&](AppDelegateSubscriber& s) { (void)s.willFinishLaunching(app, options); });
  return true;
}

bool AppDelegateBase::didFinishLaunching(const ApplicationRef& app, const LaunchOptions& options) {
  return launch(app, options);
}

void AppDelegateBase::didBecomeActive(const ApplicationRef& app) {
  forEachHandling(AppDelegateCallback::didBecomeActive, [&](AppDelegateSubscriber& s) { s.didBecomeActive(app); });
}

void AppDelegateBase::willResignActive(const ApplicationRef& app) {
  forEachHandling(AppDelegateCallback::willResignActive, [&](AppDelegateSubscriber& s) { s.willResignActive(app); });
}

void AppDelegateBase::didEnterBackground(const ApplicationRef& app) {
  forEachHandling(AppDelegateCallback::didEnterBackground,
                  [&](AppDelegateSubscriber& s) { s.didEnterBackground(app); });
}

void AppDelegateBase::willEnterForeground(const ApplicationRef& app) {
  forEachHandling(AppDelegateCallback::willEnterForeground,
                  [&](AppDelegateSubscriber& s) { s.willEnterForeground(app); });
}

void AppDelegateBase::willTerminate(const ApplicationRef& app) {
  forEachHandling(AppDelegateCallback::willTerminate, [&](AppDelegateSubscriber& s) { s.willTerminate(app); });
}

bool AppDelegateBase::openURL(const ApplicationRef& app, const std::string& url, const platform::UserInfo& options) {
  bool any = false;
  // Every handling subscriber is called even after one has answered true; there is no early stop.
  forEachHandling(AppDelegateCallback::openURL, [&](AppDelegateSubscriber& s) {
    if (s.openURL(app, url, options)) any = true;
  });
  return any;
}

bool AppDelegateBase::continueUserActivity(const ApplicationRef& app, const UserActivity& activity) {
  bool any = false;
  forEachHandling(AppDelegateCallback::continueUserActivity, [&](AppDelegateSubscriber& s) {
    if (s.continueUserActivity(app, activity)) any = true;
  });
  return any;
}

void AppDelegateBase::handleEventsForBackgroundURLSession(const ApplicationRef& app, const std::string& identifier,
                                                          std::function<void()> completion) {
  // Handling subscribers are collected first so the countdown starts at their exact number before
  // any completion can arrive.
  std::vector<std::shared_ptr<AppDelegateSubscriber>> handling;
  for (const auto& s : subscribers()) {
    if (s->handles(AppDelegateCallback::handleEventsForBackgroundURLSession)) handling.push_back(s);
  }
  if (handling.empty()) {
    if (completion) completion();
    return;
  }
  // Each wrapped completion holds a share of the countdown, keeping it alive until the last
  // subscriber reports, however late that is.
  auto countdown = std::make_shared<Countdown<bool>>();
  countdown->left = handling.size();
  countdown->done = [completion = std::move(completion)](bool) {
    if (completion) completion();
  };
  for (const auto& s : handling) {
    // A flag per subscriber: exchange returns the previous value, so only the first call from that
    // subscriber decrements the count.
    auto called = std::make_shared<std::atomic<bool>>(false);
    s->handleEventsForBackgroundURLSession(app, identifier, [countdown, called] {
      if (called->exchange(true)) return;  // a subscriber's second call counts once
      std::function<void(bool)> done;
      {
        std::lock_guard lock(countdown->mutex);
        // The completion is moved out under the lock, so exactly one caller gets it, and it is
        // called after unlocking.
        if (--countdown->left == 0) done = std::move(countdown->done);
      }
      if (done) done(true);
    });
  }
}

void AppDelegateBase::didRegisterForRemoteNotifications(const ApplicationRef& app,
                                                        const std::vector<uint8_t>& deviceToken) {
  forEachHandling(AppDelegateCallback::didRegisterForRemoteNotifications,
                  [&](AppDelegateSubscriber& s) { s.didRegisterForRemoteNotifications(app, deviceToken); });
}

void AppDelegateBase::didFailToRegisterForRemoteNotifications(const ApplicationRef& app, const std::string& error) {
  forEachHandling(AppDelegateCallback::didFailToRegisterForRemoteNotifications,
                  [&](AppDelegateSubscriber& s) { s.didFailToRegisterForRemoteNotifications(app, error); });
}

void AppDelegateBase::didReceiveRemoteNotification(const ApplicationRef& app, const platform::UserInfo& userInfo,
                                                   std::function<void(BackgroundFetchResult)> completion) {
  std::vector<std::shared_ptr<AppDelegateSubscriber>> handling;
  for (const auto& s : subscribers()) {
    if (s->handles(AppDelegateCallback::didReceiveRemoteNotification)) handling.push_back(s);
  }
  if (handling.empty()) {
    // With no handling subscriber, the caller's completion still runs exactly once, with noData.
    if (completion) completion(BackgroundFetchResult::noData);
    return;
  }
  // The combined result: new data when any subscriber had some, else failed
  // when any failed, else no data.
  auto countdown = std::make_shared<Countdown<BackgroundFetchResult>>();
  countdown->left = handling.size();
  countdown->result = BackgroundFetchResult::noData;
  countdown->done = std::move(completion);
  for (const auto& s : handling) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    s->didReceiveRemoteNotification(app, userInfo, [countdown, called](BackgroundFetchResult r) {
      if (called->exchange(true)) return;
      std::function<void(BackgroundFetchResult)> done;
      BackgroundFetchResult result;
      {
        std::lock_guard lock(countdown->mutex);
        // newData always wins, and failed replaces only noData. For example, the results failed,
        // newData, noData combine as noData→failed→newData→newData, giving newData.
        if (r == BackgroundFetchResult::newData ||
            (r == BackgroundFetchResult::failed && countdown->result == BackgroundFetchResult::noData)) {
          countdown->result = r;
        }
        if (--countdown->left == 0) done = std::move(countdown->done);
        // Every caller reads the result under the lock, but only the last one, which holds done,
        // uses it.
        result = countdown->result;
      }
      if (done) done(result);
    });
  }
}

}  // namespace host
