#pragma once

// The response of an HTTP(S) request: the final response when redirects
// were followed (its status, its header fields, its URL).
//
// Thread rules: immutable once made; any thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/URLResponse.h"

namespace platform {

class HTTPURLResponse : public URLResponse {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  HTTPURLResponse(URL url, int statusCode, HeaderFields headerFields)
      : URLResponse(std::move(url)), statusCode_(statusCode), headerFields_(std::move(headerFields)) {}

  int statusCode() const { return statusCode_; }
  // Header fields in the order received, names as sent.
  const HeaderFields& allHeaderFields() const { return headerFields_; }
  // The first field of that name (compared without regard to case).
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;

 private:
  int statusCode_;
  HeaderFields headerFields_;
};

}  // namespace platform
