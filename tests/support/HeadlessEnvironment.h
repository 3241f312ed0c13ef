#pragma once

// The environment for a child application a test starts without a display:
// the test's own variables (sanitizer options among them) minus DISPLAY,
// with the given "NAME=value" entries in place of inherited ones.
//
// Thread rule: any thread; reads the process environment as it is now.

#include <string>
#include <vector>

namespace testing_support {

std::vector<std::string> headlessEnvironment(const std::vector<std::string>& given);

}  // namespace testing_support
