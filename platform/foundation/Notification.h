#pragma once

// A posted notification: a name, an optional sender and an optional
// user-info dictionary of typed values. A value keeps its type: an unsigned
// integer 1 and a signed integer 1 differ, so a reader that asks for an
// unsigned integer finds only one that was posted as such.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Object.h"

namespace platform {

using UserInfoValue = std::variant<bool, int64_t, uint64_t, double, std::string, std::vector<std::string>>;
using UserInfo = std::map<std::string, UserInfoValue>;

struct Notification {
  std::string name;
  std::shared_ptr<Object> object;
  std::optional<UserInfo> userInfo;

  // The value under key when it is an unsigned integer; none otherwise.
  std::optional<uint64_t> unsignedValue(const std::string& key) const;
  // The value under key when it is a string; none otherwise.
  std::optional<std::string> stringValue(const std::string& key) const;
};

}  // namespace platform
