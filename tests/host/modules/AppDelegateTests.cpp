/*
 * Tests how AppDelegateBase spreads app delegate callbacks over the host's own subscriber and a
 * provider's subscribers. It checks the order of subscribers and that launch goes only to
 * subscribers that handle it. It also checks that openURL goes to every subscriber, and how
 * completions from several subscribers combine into one. Three Recorder instantiations give three
 * distinct subscriber types, which log into one shared calls list. The fixture resets that list
 * and each type's flags before registering the provider. The file also checks ModuleProvider
 * lookup by class name and parsing of app groups from entitlement JSON.
 */
#include <gtest/gtest.h>

#include "host/modules/AppDelegateBase.h"
#include "host/modules/HostAppDelegateSubscriber.h"
#include "platform/foundation/ClassRegistry.h"

using namespace host;

namespace {

// Shared by every Recorder type, so the order of entries shows the order in which the delegate
// reached the subscribers.
std::vector<std::string> calls;

template <int N>
class Recorder final : public AppDelegateSubscriber {
 public:
  // Static per instantiation, so each Recorder type can refuse launch on its own; static state
  // outlives tests, so SetUp resets it.
  static inline bool handlesLaunch = true;
  bool handles(AppDelegateCallback c) const override {
    // Answers true for every callback except launch, which depends on the flag.
    return c != AppDelegateCallback::didFinishLaunching || handlesLaunch;
  }
  bool didFinishLaunching(const ApplicationRef&, const LaunchOptions& options) override {
    calls.push_back("launch " + std::to_string(N) + (options ? " with options" : " without options"));
    // Every recorder answers false to launch, so any true from the delegate comes from the
    // delegate itself.
    return false;
  }
  bool openURL(const ApplicationRef&, const std::string& url, const platform::UserInfo&) override {
    calls.push_back("open " + std::to_string(N));
    // Only Recorder<2> takes the URL, which shows whether the delegate still asks the subscribers
    // after it.
    return N == 2;
  }
  void handleEventsForBackgroundURLSession(const ApplicationRef&, const std::string&,
                                           std::function<void()> completion) override {
    // The completion is kept for the test to call later, so the delegate's combined completion can
    // be watched as each one arrives.
    pending.push_back(std::move(completion));
  }
  void didReceiveRemoteNotification(const ApplicationRef&, const platform::UserInfo&,
                                    std::function<void(BackgroundFetchResult)> completion) override {
    // Completes at once: Recorder<1> fails, the others report new data.
    completion(N == 1 ? BackgroundFetchResult::failed : BackgroundFetchResult::newData);
  }
  static inline std::vector<std::function<void()>> pending;
};

class Provider final : public ModuleProvider {
 public:
  // Three subscribers in a fixed order; the delegate should place them after its own.
  std::vector<SubscriberClass> getAppDelegateSubscribers() const override {
    return {subscriberClass<Recorder<1>>(), subscriberClass<Recorder<2>>(), subscriberClass<Recorder<3>>()};
  }
  CodeSigningEntitlements getAppCodeSignEntitlements() const override {
    return CodeSigningEntitlements::fromJSON(R"({"appGroups": ["group.a"]})");
  }
};

class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    Recorder<1>::handlesLaunch = Recorder<2>::handlesLaunch = Recorder<3>::handlesLaunch = true;
    // Flags and the call log are reset before registering, since statics keep values left by
    // earlier tests.
    AppDelegateBase::registerSubscribers(std::make_shared<Provider>());
  }
};

}  // namespace

TEST_F(AppDelegateTest, HostSubscriberComesFirstThenTheProvidersInListOrder) {
  auto subscribers = AppDelegateBase::subscribers();
  // One host subscriber plus the provider's three.
  ASSERT_EQ(subscribers.size(), 4u);
  EXPECT_TRUE(std::dynamic_pointer_cast<HostAppDelegateSubscriber>(subscribers[0]));
  EXPECT_TRUE(std::dynamic_pointer_cast<Recorder<1>>(subscribers[1]));
  EXPECT_TRUE(std::dynamic_pointer_cast<Recorder<3>>(subscribers[3]));
  // The host subscriber does not take part in launch.
  EXPECT_FALSE(subscribers[0]->handles(AppDelegateCallback::didFinishLaunching));
}

TEST_F(AppDelegateTest, LaunchReachesHandlingSubscribersInOrderAndAnswersTrueWhenAllAnswerFalse) {
  Recorder<2>::handlesLaunch = false;
  // Recorder<2> refuses launch, so only 1 and 3 are called; all of them answer false, yet launch
  // answers true.
  EXPECT_TRUE(AppDelegateBase::launch(nullptr, std::nullopt));
  EXPECT_EQ(calls, (std::vector<std::string>{"launch 1 without options", "launch 3 without options"}));
  calls.clear();
  AppDelegateBase delegate;
  // A non-empty options dictionary makes each recorder log "with options".
  EXPECT_TRUE(delegate.didFinishLaunching(nullptr, platform::UserInfo{{"k", std::string("v")}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"launch 1 with options", "launch 3 with options"}));
}

TEST_F(AppDelegateTest, OpenURLAsksEverySubscriberAndAnswersWhetherAnyTookIt) {
  AppDelegateBase delegate;
  EXPECT_TRUE(delegate.openURL(nullptr, "tolvarin://x", {}));
  // Recorder<2> takes the URL, yet Recorder<3> is still asked afterwards.
  EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "open 2", "open 3"}));
}

TEST_F(AppDelegateTest, CompletionsAreCalledOnceAfterEverySubscriberFinished) {
  AppDelegateBase delegate;
  // Cleared because the pending lists are static and can hold completions from an earlier test.
  Recorder<1>::pending.clear();
  Recorder<2>::pending.clear();
  Recorder<3>::pending.clear();
  int finished = 0;
  delegate.handleEventsForBackgroundURLSession(nullptr, "session", [&] { ++finished; });
  // Each of the three subscribers must have been given one completion.
  ASSERT_EQ(Recorder<1>::pending.size() + Recorder<2>::pending.size() + Recorder<3>::pending.size(), 3u);
  Recorder<1>::pending[0]();
  Recorder<2>::pending[0]();
  Recorder<2>::pending[0]();  // a second call by the same subscriber counts once
  EXPECT_EQ(finished, 0);
  Recorder<3>::pending[0]();
  // The combined completion fires once, after the last subscriber finishes.
  EXPECT_EQ(finished, 1);

  // New data from any subscriber wins over another's failure.
  std::optional<BackgroundFetchResult> result;
  // Every recorder completes at once, so the result is set before this call returns.
  delegate.didReceiveRemoteNotification(nullptr, {}, [&](BackgroundFetchResult r) { result = r; });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, BackgroundFetchResult::newData);
}

TEST(ModuleProviderLookup, FindsTheClassUnderTheFixedNameOrAnswersTheEmptyBase) {
  // With no provider registered yet, lookup gives a base provider with no classes and no app
  // groups.
  auto fallback = ModuleProvider::lookup();
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->getModuleClasses().empty());
  EXPECT_EQ(fallback->getAppCodeSignEntitlements().appGroups, std::nullopt);
  platform::ClassRegistry::shared().registerClass<Provider>(kModuleProviderClassName);
  auto found = ModuleProvider::lookup();
  EXPECT_TRUE(std::dynamic_pointer_cast<Provider>(found));
  EXPECT_EQ(found->getAppCodeSignEntitlements().appGroups, (std::vector<std::string>{"group.a"}));
  // A class under that name that is no provider is not taken for one.
  platform::ClassRegistry::shared().registerClass<platform::Object>(kModuleProviderClassName);
  EXPECT_FALSE(std::dynamic_pointer_cast<Provider>(ModuleProvider::lookup()));
}

TEST(CodeSigningEntitlements, ReadsAppGroupsFromJSONText) {
  struct Case {
    const char* json;
    std::optional<std::vector<std::string>> groups;
  };
  // A missing key and any malformed input give no groups at all, while an empty array gives an
  // empty list. A list holding a non-string element is rejected as a whole.
  const std::vector<Case> cases = {
      {"{}", std::nullopt},
      {R"({"appGroups": []})", std::vector<std::string>{}},
      {R"({"appGroups": ["a", "b"]})", std::vector<std::string>{"a", "b"}},
      {R"({"appGroups": ["a", 1]})", std::nullopt},
      {R"({"appGroups": "a"})", std::nullopt},
      {"[]", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(CodeSigningEntitlements::fromJSON(c.json).appGroups, c.groups);
  }
}
