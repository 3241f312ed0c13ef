#pragma once

// What a scene is made from: its configuration (a name and the runtime class
// name of its delegate), the session that carries it, and the options a
// scene connects with.

#include <string>
#include <utility>

#include "platform/foundation/Object.h"

namespace platform {

// Role of a scene that shows the application's main windows.
inline const std::string WindowSceneSessionRoleApplication =
    "UIWindowSceneSessionRoleApplication";  // also its Info.plist key

struct SceneConfiguration {
  std::string name;
  std::string role = WindowSceneSessionRoleApplication;
  // Class registered with ClassRegistry under this name; empty: no delegate.
  std::string delegateClassName;
};

// Nothing on this platform hands a scene URLs or activities when it connects.
struct ConnectionOptions {};

class SceneSession : public Object {
 public:
  SceneSession(SceneConfiguration configuration, std::string persistentIdentifier)
      : configuration_(std::move(configuration)), persistentIdentifier_(std::move(persistentIdentifier)) {}

  const SceneConfiguration& configuration() const { return configuration_; }
  const std::string& role() const { return configuration_.role; }
  const std::string& persistentIdentifier() const { return persistentIdentifier_; }

 private:
  SceneConfiguration configuration_;
  std::string persistentIdentifier_;
};

}  // namespace platform
