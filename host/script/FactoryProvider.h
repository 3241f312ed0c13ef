#pragma once

// What the host's scene delegate requires of the application delegate: the
// window (read and write), the script host factory (read) and the module
// name of the root component (read). The application's delegate derives
// from host::AppDelegateBase and from this.
//
// Thread rules: main thread.

#include <memory>
#include <string>

namespace platform {
class Window;
}  // namespace platform

namespace host {

class ScriptHostFactory;

class FactoryProvider {
 public:
  virtual ~FactoryProvider() = default;
  virtual std::shared_ptr<platform::Window> window() const = 0;
  virtual void setWindow(std::shared_ptr<platform::Window> window) = 0;
  virtual std::shared_ptr<ScriptHostFactory> reactNativeFactory() const = 0;
  virtual std::string moduleName() const = 0;
};

}  // namespace host
