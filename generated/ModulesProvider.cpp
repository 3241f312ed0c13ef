#include "generated/ModulesProvider.h"

#include "apps/mobile/modules/tolvarin-chime/ios/TolvarinChimeModule.h"
#include "apps/mobile/modules/tolvarin-cover/ios/TolvarinCoverModule.h"
#include "apps/mobile/modules/tolvarin-photos/ios/TolvarinPhotosModule.h"
#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinPlaybackSubscriber.h"
#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundsModule.h"
#include "apps/mobile/modules/tolvarin-shield/ios/stub/TolvarinShieldModule.h"
#include "apps/mobile/modules/tolvarin-widgets/ios/TolvarinWidgetsModule.h"
#include "generated/PlatformPackageModules.h"
#include "platform/foundation/ClassRegistry.h"

using namespace generated;

std::vector<host::ModuleClass> ModulesProvider::getModuleClasses() const {
  return {
      host::moduleClass<NameOnlyModule<kDomWebViewModule>>(),
      host::moduleClass<NameOnlyModule<kFetchModule>>(),
      host::moduleClass<NameOnlyModule<kApplicationInfoModule>>(),
      host::moduleClass<NameOnlyModule<kAssetsModule>>(),
      host::moduleClass<NameOnlyModule<kConstantsModule>>(),
      host::moduleClass<NameOnlyModule<kCryptoModule>>(),
      host::moduleClass<NameOnlyModule<kAesCryptoModule>>(),
      host::moduleClass<NameOnlyModule<kFileSystemModule>>(),
      host::moduleClass<NameOnlyModule<kLegacyFileSystemModule>>(),
      host::moduleClass<NameOnlyModule<kFontLoaderModule>>(),
      host::moduleClass<NameOnlyModule<kFontUtilsModule>>(),
      host::moduleClass<NameOnlyModule<kHapticsModule>>(),
      host::moduleClass<NameOnlyModule<kKeepAwakeModule>>(),
      host::moduleClass<NameOnlyModule<kLinkingModule>>(),
      host::moduleClass<NameOnlyModule<kLocalAuthenticationModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationsBackgroundTaskModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationsBadgeModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationCategoriesModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationsEmitterModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationsHandlerModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationPermissionsModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationPresenterModule>>(),
      host::moduleClass<NameOnlyModule<kPushTokenModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationSchedulerModule>>(),
      host::moduleClass<NameOnlyModule<kNotificationsServerRegistrationModule>>(),
      host::moduleClass<NameOnlyModule<kPrintModule>>(),
      host::moduleClass<NameOnlyModule<kSecureStoreModule>>(),
      host::moduleClass<NameOnlyModule<kSharingModule>>(),
      host::moduleClass<NameOnlyModule<kSplashScreenModule>>(),
      host::moduleClass<NameOnlyModule<kSQLiteModule>>(),
      // The application's own modules, in this order:
      host::moduleClass<TolvarinChimeModule>(),
      host::moduleClass<TolvarinCoverModule>(),
      host::moduleClass<TolvarinPhotosModule>(),
      host::moduleClass<TolvarinSoundsModule>(),
      host::moduleClass<TolvarinShieldModule>(),
      host::moduleClass<TolvarinWidgetsModule>(),
  };
}

std::vector<host::SubscriberClass> ModulesProvider::getAppDelegateSubscribers() const {
  return {
      host::subscriberClass<FileSystemAppDelegateSubscriber>(),
      host::subscriberClass<LinkingAppDelegateSubscriber>(),
      host::subscriberClass<NotificationsAppDelegateSubscriber>(),
      host::subscriberClass<SplashScreenAppDelegateSubscriber>(),
      host::subscriberClass<TolvarinPlaybackSubscriber>(),
  };
}

// An empty vector, so the host gets no delegate handlers from this provider.
std::vector<host::ScriptHostDelegateHandler> ModulesProvider::getReactDelegateHandlers() const { return {}; }

// "{}" is parsed on each call, so the entitlements are always empty.
host::CodeSigningEntitlements ModulesProvider::getAppCodeSignEntitlements() const {
  return host::CodeSigningEntitlements::fromJSON("{}");
}

// The host finds this provider by host::kModuleProviderClassName in the shared ClassRegistry, so
// this must run before the host looks that name up.
void ModulesProvider::registerClass() {
  platform::ClassRegistry::shared().registerClass<ModulesProvider>(host::kModuleProviderClassName);
}
