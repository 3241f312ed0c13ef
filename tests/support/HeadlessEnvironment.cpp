#include "tests/support/HeadlessEnvironment.h"

#include <algorithm>

extern char** environ;

namespace testing_support {

namespace {

// given, then every inherited variable that given does not replace and that
// is not named dropped ("NAME=", or empty for none).
std::vector<std::string> environmentWith(const std::vector<std::string>& given, const std::string& dropped) {
  std::vector<std::string> variables = given;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    const auto key = text.substr(0, text.find('=') + 1);
    if ((!dropped.empty() && key == dropped) ||
        std::any_of(given.begin(), given.end(), [&](const std::string& g) { return g.starts_with(key); }))
      continue;
    variables.push_back(text);
  }
  return variables;
}

}  // namespace

std::vector<std::string> childEnvironment(const std::vector<std::string>& given) { return environmentWith(given, ""); }

std::vector<std::string> headlessEnvironment(const std::vector<std::string>& given) {
  return environmentWith(given, "DISPLAY=");
}

}  // namespace testing_support
