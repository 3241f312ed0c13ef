/*
 * Checks that exactly one registry entry makes a TolvarinSoundsModule and that it is listed
 * without a name. Its definition must give its own name, its one event, its functions in order
 * with play alone async, and both hooks. The playback subscriber must come last among the
 * app-delegate subscribers.
 */
#include <gtest/gtest.h>

#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinPlaybackSubscriber.h"
#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundsModule.h"
#include "generated/ModulesProvider.h"

TEST(SoundsRegistry, TheSoundsModuleIsListedUnnamedAndDeclaresItsOwnName) {
  ModulesProvider provider;
  int found = 0;
  for (const auto& entry : provider.getModuleClasses()) {
    auto module = entry.make({});
    if (!std::dynamic_pointer_cast<TolvarinSoundsModule>(module)) continue;
    ++found;
    EXPECT_FALSE(entry.name.has_value());
    auto definition = module->definition();
    EXPECT_EQ(definition.moduleName(), "TolvarinSounds");
    EXPECT_EQ(definition.eventNames(), std::vector<std::string>{"onSoundState"});
    std::vector<std::string> functions;
    // Marking async functions in the names lets one vector compare both order and asyncness.
    for (auto& f : definition.functions()) functions.push_back(f.name + (f.isAsync ? "(async)" : ""));
    EXPECT_EQ(functions, (std::vector<std::string>{"pause", "resume", "stop", "state", "warm", "play(async)"}));
    EXPECT_TRUE(definition.createHook());
    EXPECT_TRUE(definition.destroyHook());
  }
  EXPECT_EQ(found, 1);
}

TEST(SoundsRegistry, ThePlaybackSubscriberIsLast) {
  ModulesProvider provider;
  auto subscribers = provider.getAppDelegateSubscribers();
  ASSERT_FALSE(subscribers.empty());
  EXPECT_TRUE(std::dynamic_pointer_cast<TolvarinPlaybackSubscriber>(subscribers.back()()));
}
