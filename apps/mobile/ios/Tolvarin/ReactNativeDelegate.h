#pragma once

// The script host factory's delegate: it locates the script bundle, the
// packaged resource "main.jsbundle" of the main bundle, and nothing else.
//
// Thread rules: keeps no state and reads only the main bundle; any thread.

#include <optional>
#include <string>

#include "host/script/ScriptHostFactoryDelegate.h"

class ReactNativeDelegate : public host::ScriptHostFactoryDelegate {
 public:
  ReactNativeDelegate() = default;

  // The bridge's own bundle URL when it has one, else bundleURL() (a virtual
  // call, so a subclass's bundleURL() serves).
  std::optional<std::string> sourceURL(const host::Bridge& bridge) override;
  // The URL of the main bundle's resource "main" with extension "jsbundle";
  // none when it is absent.
  std::optional<std::string> bundleURL() override;
};
