#pragma once

// The application's scene configuration as its Info.plist declares it:
//   UIApplicationSceneManifest / UISceneConfigurations /
//   UIWindowSceneSessionRoleApplication / [0] /
//   { UISceneConfigurationName, UISceneDelegateClassName }
// Any thread.

#include <optional>
#include <string>

#include "platform/foundation/PlistValue.h"
#include "platform/ui/SceneSession.h"

namespace platform {

class SceneManifest {
 public:
  // The first window-scene configuration of the property list at path (XML
  // or binary); none when the file is missing, unreadable, malformed or
  // declares none. A configuration without a delegate class name has an
  // empty one.
  static std::optional<SceneConfiguration> windowSceneConfiguration(const std::string& infoPlistPath);
  // The same, from a property list already read.
  static std::optional<SceneConfiguration> windowSceneConfiguration(const PlistValue::Dictionary& infoPlist);
};

}  // namespace platform
