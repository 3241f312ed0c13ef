#include "apps/mobile/ios/Tolvarin/AppDelegate.h"

#include "apps/mobile/ios/Tolvarin/ReactNativeDelegate.h"
#include "apps/mobile/ios/Tolvarin/WindowChrome.h"
#include "host/script/DependencyProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/LifecycleNotifications.h"
#if TOLVARIN_HAS_UPDATER
#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"
#endif

AppDelegate::AppDelegate() : window_(), reactNativeDelegate_(), reactNativeFactory_() {}

bool AppDelegate::didFinishLaunching(const host::ApplicationRef& application,
                                     const host::LaunchOptions& launchOptions) {
  platform::assertOnMainQueue();
  // 1-3: the factory's delegate, the factory, and the delegate's dependency provider.
  auto delegate = std::make_shared<ReactNativeDelegate>();
  auto factory = std::make_shared<host::ScriptHostFactory>(delegate);
  delegate->setDependencyProvider(std::make_shared<host::DependencyProvider>());

  // 4: kept for the life of the process (the factory holds its delegate weakly).
  reactNativeDelegate_ = delegate;
  reactNativeFactory_ = factory;

  // 5: the self-updater; it may end the process here.
#if TOLVARIN_HAS_UPDATER
  TolvarinMacUpdater::shared()->start();
#endif

  // 6-7: window chrome at every connection and activation of a scene. The
  // observers stay for the life of the process; their tokens are not kept.
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(platform::SceneWillConnectNotification, nullptr, platform::MainQueue::mainShared(),
                     applyWindowChrome);
  center.addObserver(platform::SceneDidActivateNotification, nullptr, platform::MainQueue::mainShared(),
                     applyWindowChrome);

  // 8: the module host's launch fan-out.
  return host::AppDelegateBase::launch(application, launchOptions);
}
