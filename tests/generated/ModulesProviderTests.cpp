/*
 * Checks what the generated modules provider hands to the host. It lists thirty ready-made module
 * classes first, then six own modules, with distinct names. The ready-made definitions declare no
 * events and no create or destroy hooks. Five app delegate subscribers follow, with no delegate
 * handlers and no app group entitlements. Answers must repeat across calls and instances, and the
 * class must be found through the host's provider lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "generated/ModulesProvider.h"
#include "platform/foundation/ClassRegistry.h"

namespace {

// Each module class is instantiated with an empty context just to read its declared name; the
// generated entries must carry no name of their own.
std::vector<std::string> moduleNames(const ModulesProvider& provider) {
  std::vector<std::string> names;
  for (const auto& entry : provider.getModuleClasses()) {
    EXPECT_FALSE(entry.name.has_value()) << "the registry gives no names";
    auto module = entry.make({});
    names.push_back(module->definition().moduleName());
  }
  return names;
}

std::vector<std::string> subscriberTypes(const ModulesProvider& provider) {
  std::vector<std::string> types;
  for (const auto& make : provider.getAppDelegateSubscribers()) {
    auto subscriber = make();
    // Dereferencing gives typeid the subscriber's dynamic type; the names are only compared
    // between runs, never against fixed text.
    types.push_back(typeid(*subscriber).name());
  }
  return types;
}

// Order matters: this list must match the provider's first entries exactly.
const std::vector<std::string> kReadyMade = {
    "DomWebView",
    "Fetch",
    "ApplicationInfo",
    "Assets",
    "Constants",
    "Crypto",
    "AesCrypto",
    "FileSystem",
    "LegacyFileSystem",
    "FontLoader",
    "FontUtils",
    "Haptics",
    "KeepAwake",
    "Linking",
    "LocalAuthentication",
    "NotificationsBackgroundTask",
    "NotificationsBadge",
    "NotificationCategories",
    "NotificationsEmitter",
    "NotificationsHandler",
    "NotificationPermissions",
    "NotificationPresenter",
    "PushToken",
    "NotificationScheduler",
    "NotificationsServerRegistration",
    "Print",
    "SecureStore",
    "Sharing",
    "SplashScreen",
    "SQLite",
};
const std::vector<std::string> kOwn = {"TolvarinChime",  "TolvarinCover",  "TolvarinPhotos",
                                       "TolvarinSounds", "TolvarinShield", "TolvarinWidgets"};

}  // namespace

TEST(ModulesProvider, ListsTheReadyMadeModulesFirstThenTheOwnModulesInTheirOrder) {
  ModulesProvider provider;
  auto names = moduleNames(provider);
  // Asserted first so the slice below never runs past the end of a shorter list.
  ASSERT_GE(names.size(), kReadyMade.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + kReadyMade.size()), kReadyMade);
  // The six own modules follow, in their fixed order, and nothing else.
  EXPECT_EQ(std::vector<std::string>(names.begin() + kReadyMade.size(), names.end()), kOwn);
  // Thirty ready-made plus six own modules.
  EXPECT_EQ(names.size(), 36u);
  // Every module name differs, so no entry replaces another.
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // After sorting, any duplicate name would sit next to its twin and be found here.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(ModulesProvider, TheReadyMadeModulesDeclareOnlyTheirNames) {
  ModulesProvider provider;
  auto classes = provider.getModuleClasses();
  // Bounded by both sizes so a short list is not indexed past its end.
  for (size_t i = 0; i < kReadyMade.size() && i < classes.size(); ++i) {
    auto definition = classes[i].make({})->definition();
    EXPECT_TRUE(definition.eventNames().empty()) << kReadyMade[i];
    EXPECT_FALSE(definition.createHook()) << kReadyMade[i];
    EXPECT_FALSE(definition.destroyHook()) << kReadyMade[i];
  }
}

TEST(ModulesProvider, SubscribersHandlersAndEntitlements) {
  ModulesProvider provider;
  auto subscribers = provider.getAppDelegateSubscribers();
  // Four ready-made subscribers that handle nothing, then the playback one.
  ASSERT_EQ(subscribers.size(), 5u);
  // Only the first four subscribers are checked; the fifth is not asked here.
  for (size_t i = 0; i < 4; ++i) {
    auto subscriber = subscribers[i]();
    // Asks every callback value from zero up to and including didReceiveRemoteNotification.
    for (int c = 0; c <= static_cast<int>(host::AppDelegateCallback::didReceiveRemoteNotification); ++c) {
      EXPECT_FALSE(subscriber->handles(static_cast<host::AppDelegateCallback>(c))) << "subscriber " << i;
    }
  }
  EXPECT_TRUE(provider.getReactDelegateHandlers().empty());
  EXPECT_FALSE(provider.getAppCodeSignEntitlements().appGroups.has_value());
}

TEST(ModulesProvider, RepeatedCallsAndInstancesAnswerTheSame) {
  ModulesProvider first, second;
  // Both the same instance called twice and two separate instances must give the same lists.
  EXPECT_EQ(moduleNames(first), moduleNames(first));
  EXPECT_EQ(moduleNames(first), moduleNames(second));
  EXPECT_EQ(subscriberTypes(first), subscriberTypes(first));
  EXPECT_EQ(subscriberTypes(first), subscriberTypes(second));
  EXPECT_EQ(first.getAppCodeSignEntitlements(), second.getAppCodeSignEntitlements());
  EXPECT_EQ(first.getReactDelegateHandlers().size(), second.getReactDelegateHandlers().size());
}

TEST(ModulesProvider, IsFoundUnderTheHostsClassName) {
  // The provider must register itself before lookup can find it under the host's class name.
  ModulesProvider::registerClass();
  auto found = host::ModuleProvider::lookup();
  EXPECT_TRUE(std::dynamic_pointer_cast<ModulesProvider>(found));
}
