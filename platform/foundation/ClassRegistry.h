#pragma once

// The class runtime: classes registered under their runtime names, so that
// configuration can name a class ("SceneDelegate") and a framework can find
// one under a name it fixes (the module provider).
//
// Register explicitly from code the program links (for example at the top of
// main): a static initializer in a static library is dropped by the linker
// when nothing else in its object file is used.
//
// Thread rules: any thread; registration normally happens before threads
// start.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Object.h"

namespace platform {

class ClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Object>()>;

  static ClassRegistry& shared();

  // A later registration under the same name replaces the earlier one.
  void registerClass(const std::string& name, Factory factory);
  bool contains(const std::string& name) const;
  // A new instance of the class registered under name; null when none is.
  std::shared_ptr<Object> make(const std::string& name) const;

  // Registers T (default-constructible, derived from Object) under name.
  template <typename T>
  void registerClass(const std::string& name) {
    registerClass(name, [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); });
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Factory> classes_;
};

}  // namespace platform
