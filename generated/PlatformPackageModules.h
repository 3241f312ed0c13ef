#pragma once

// Stand-ins for the ready-made platform packages the registry lists before
// the application's own modules. Those packages do not exist on this
// platform: each kind keeps its place in the registry as a module of ours
// that declares its module name and nothing else (no functions, no events,
// no hooks), and each subscriber kind as a subscriber that handles nothing.

#include "host/modules/AppDelegateSubscriber.h"
#include "host/modules/ModuleBase.h"

namespace generated {

// A module that declares only its name.
template <const char* Name>
class NameOnlyModule final : public host::ModuleBase {
 public:
  using host::ModuleBase::ModuleBase;
  host::ModuleDefinition definition() override { return host::ModuleDefinition().name(Name); }
};

inline constexpr char kDomWebViewModule[] = "DomWebView";
inline constexpr char kFetchModule[] = "Fetch";
inline constexpr char kApplicationInfoModule[] = "ApplicationInfo";
inline constexpr char kAssetsModule[] = "Assets";
inline constexpr char kConstantsModule[] = "Constants";
inline constexpr char kCryptoModule[] = "Crypto";
inline constexpr char kAesCryptoModule[] = "AesCrypto";
inline constexpr char kFileSystemModule[] = "FileSystem";
inline constexpr char kLegacyFileSystemModule[] = "LegacyFileSystem";
inline constexpr char kFontLoaderModule[] = "FontLoader";
inline constexpr char kFontUtilsModule[] = "FontUtils";
inline constexpr char kHapticsModule[] = "Haptics";
inline constexpr char kKeepAwakeModule[] = "KeepAwake";
inline constexpr char kLinkingModule[] = "Linking";
inline constexpr char kLocalAuthenticationModule[] = "LocalAuthentication";
inline constexpr char kNotificationsBackgroundTaskModule[] = "NotificationsBackgroundTask";
inline constexpr char kNotificationsBadgeModule[] = "NotificationsBadge";
inline constexpr char kNotificationCategoriesModule[] = "NotificationCategories";
inline constexpr char kNotificationsEmitterModule[] = "NotificationsEmitter";
inline constexpr char kNotificationsHandlerModule[] = "NotificationsHandler";
inline constexpr char kNotificationPermissionsModule[] = "NotificationPermissions";
inline constexpr char kNotificationPresenterModule[] = "NotificationPresenter";
inline constexpr char kPushTokenModule[] = "PushToken";
inline constexpr char kNotificationSchedulerModule[] = "NotificationScheduler";
inline constexpr char kNotificationsServerRegistrationModule[] = "NotificationsServerRegistration";
inline constexpr char kPrintModule[] = "Print";
inline constexpr char kSecureStoreModule[] = "SecureStore";
inline constexpr char kSharingModule[] = "Sharing";
inline constexpr char kSplashScreenModule[] = "SplashScreen";
inline constexpr char kSQLiteModule[] = "SQLite";

// Subscribers of the file system, linking, notifications and splash screen
// packages: none of their callbacks has a source here, so they handle none.
class FileSystemAppDelegateSubscriber final : public host::AppDelegateSubscriber {};
class LinkingAppDelegateSubscriber final : public host::AppDelegateSubscriber {};
class NotificationsAppDelegateSubscriber final : public host::AppDelegateSubscriber {};
class SplashScreenAppDelegateSubscriber final : public host::AppDelegateSubscriber {};

}  // namespace generated
