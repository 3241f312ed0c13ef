/*
 * Finds a response header's value by scanning the stored fields in order.
 */
#include "platform/foundation/HTTPURLResponse.h"

#include <strings.h>

namespace platform {

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view name) const {
  for (const auto& [field, value] : headerFields_) {
    // Sizes are compared first, so strncasecmp compares whole names and never reads past either
    // one.
    if (field.size() == name.size() && ::strncasecmp(field.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace platform
