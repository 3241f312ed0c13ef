#pragma once

// The size limits of a window scene's native window: a minimum and a
// maximum size in points. A zero size means no limit; a maximum of zero in
// one dimension leaves that dimension unbounded.
//
// Thread rules: main thread only.

#include <functional>

#include "platform/foundation/Object.h"
#include "platform/ui/Geometry.h"

namespace platform {

class SizeRestrictions : public Object {
 public:
  // changed runs after every setter (the owning scene passes it).
  explicit SizeRestrictions(std::function<void()> changed = {}) : changed_(std::move(changed)) {}

  Size minimumSize() const { return minimumSize_; }
  // Negative or non-finite components count as 0.
  void setMinimumSize(Size size);

  Size maximumSize() const { return maximumSize_; }
  void setMaximumSize(Size size);

 private:
  std::function<void()> changed_;
  Size minimumSize_;
  Size maximumSize_;
};

}  // namespace platform
