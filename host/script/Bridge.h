#pragma once

// The script host's bridge as its factory delegate sees it: the runtime's
// own bundle URL, when it was given one.
//
// Thread rules: a value type; any thread.

#include <optional>
#include <string>

namespace host {

class Bridge {
 public:
  Bridge() = default;
  explicit Bridge(std::optional<std::string> bundleURL) : bundleURL_(std::move(bundleURL)) {}
  const std::optional<std::string>& bundleURL() const { return bundleURL_; }

 private:
  std::optional<std::string> bundleURL_;
};

}  // namespace host
