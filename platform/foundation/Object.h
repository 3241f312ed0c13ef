#pragma once

// The common base of platform objects that travel untyped, such as a
// notification's sender: holders test the dynamic type with
// std::dynamic_pointer_cast.

namespace platform {

class Object {
 public:
  virtual ~Object() = default;
};

}  // namespace platform
