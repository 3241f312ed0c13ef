/*
 * Typed lookups into a notification's optional user info: each returns a value only when the key
 * exists and holds exactly the requested alternative.
 */
#include "platform/foundation/Notification.h"

namespace platform {

std::optional<uint64_t> Notification::unsignedValue(const std::string& key) const {
  if (!userInfo) return std::nullopt;
  auto it = userInfo->find(key);
  if (it == userInfo->end()) return std::nullopt;
  // get_if yields null for any other alternative, so an int64_t 1 gives none here.
  if (auto* value = std::get_if<uint64_t>(&it->second)) return *value;
  return std::nullopt;
}

std::optional<std::string> Notification::stringValue(const std::string& key) const {
  if (!userInfo) return std::nullopt;
  auto it = userInfo->find(key);
  if (it == userInfo->end()) return std::nullopt;
  if (auto* value = std::get_if<std::string>(&it->second)) return *value;
  return std::nullopt;
}

}  // namespace platform
