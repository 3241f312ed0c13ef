/*
 * Finds the script bundle's address: the bridge's own URL when it has one, else the main bundle's
 * packaged resource.
 */
#include "apps/mobile/ios/Tolvarin/ReactNativeDelegate.h"

#include "platform/foundation/Bundle.h"

std::optional<std::string> ReactNativeDelegate::sourceURL(const host::Bridge& bridge) {
  if (bridge.bundleURL()) return bridge.bundleURL();
  return bundleURL();
}

std::optional<std::string> ReactNativeDelegate::bundleURL() {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  auto url = bundle->URLForResource("main", "jsbundle");
  // A missing resource answers none, not an empty string.
  if (!url) return std::nullopt;
  return url->absoluteString();
}
