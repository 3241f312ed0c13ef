#include "tests/support/HeadlessEnvironment.h"

#include <algorithm>

extern char** environ;

namespace testing_support {

std::vector<std::string> headlessEnvironment(const std::vector<std::string>& given) {
  std::vector<std::string> variables = given;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    const auto key = text.substr(0, text.find('=') + 1);
    if (key == "DISPLAY=" ||
        std::any_of(given.begin(), given.end(), [&](const std::string& g) { return g.starts_with(key); }))
      continue;
    variables.push_back(text);
  }
  return variables;
}

}  // namespace testing_support
