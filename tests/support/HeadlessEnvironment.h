#pragma once

// Environments for a child process a test starts.
//
// childEnvironment: the test's own variables (sanitizer options among them)
// with the given "NAME=value" entries in place of inherited ones.
// headlessEnvironment: the same, for a child application started without a
// display, so DISPLAY is not inherited either.
//
// Thread rule: any thread; reads the process environment as it is now.

#include <string>
#include <vector>

namespace testing_support {

std::vector<std::string> childEnvironment(const std::vector<std::string>& given);
std::vector<std::string> headlessEnvironment(const std::vector<std::string>& given);

}  // namespace testing_support
