#pragma once

// The base of the script host factory's delegate: it carries the
// application's dependency provider and locates the script bundle.
//
// URLs are absolute URL text: a "file:" URL (percent-encoded) or an absolute
// path, which is what the script host can load.
//
// Thread rules: bundleURL and sourceURL may be called on any thread (the
// script host asks from its script thread); the dependency provider is set
// once on the main thread before the factory starts a runtime.

#include <memory>
#include <optional>
#include <string>

#include "host/script/Bridge.h"
#include "host/script/DependencyProvider.h"

namespace host {

class ScriptHostFactoryDelegate {
 public:
  virtual ~ScriptHostFactoryDelegate() = default;

  std::shared_ptr<DependencyProvider> dependencyProvider() const { return dependencyProvider_; }
  void setDependencyProvider(std::shared_ptr<DependencyProvider> provider) {
    dependencyProvider_ = std::move(provider);
  }

  // Where the bundle is; none by default.
  virtual std::optional<std::string> bundleURL() { return std::nullopt; }
  // The bundle for a bridge-based load: the bridge's own URL, else bundleURL().
  virtual std::optional<std::string> sourceURL(const Bridge& bridge) {
    if (bridge.bundleURL()) return bridge.bundleURL();
    return bundleURL();
  }

 private:
  std::shared_ptr<DependencyProvider> dependencyProvider_;
};

}  // namespace host
