#pragma once

// A window toolbar, known by its identifier. A title bar shows one or none.

#include <string>
#include <utility>

#include "platform/foundation/Object.h"

namespace platform {

class Toolbar : public Object {
 public:
  explicit Toolbar(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace platform
