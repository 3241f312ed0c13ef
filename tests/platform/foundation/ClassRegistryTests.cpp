/*
 * Checks that ClassRegistry builds objects by registered name: an unknown name yields null, each
 * make returns a fresh instance, registering the same name again switches the class made, and
 * lookup is case sensitive.
 */
#include <gtest/gtest.h>

#include "platform/foundation/ClassRegistry.h"

using namespace platform;

namespace {
struct First : Object {};
struct Second : Object {};
}  // namespace

TEST(ClassRegistry, MakesByNameAndLaterRegistrationReplaces) {
  ClassRegistry registry;
  EXPECT_EQ(registry.make("Thing"), nullptr);
  registry.registerClass<First>("Thing");
  auto a = registry.make("Thing");
  auto b = registry.make("Thing");
  EXPECT_NE(std::dynamic_pointer_cast<First>(a), nullptr);
  EXPECT_NE(a, b) << "each make is a new instance";
  registry.registerClass<Second>("Thing");
  EXPECT_NE(std::dynamic_pointer_cast<Second>(registry.make("Thing")), nullptr);
  EXPECT_TRUE(registry.contains("Thing"));
  EXPECT_FALSE(registry.contains("thing"));
}
