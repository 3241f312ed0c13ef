#pragma once

// The delegate of the application's window scenes, named "SceneDelegate" by
// the application's scene configuration: the module host's scene delegate,
// unchanged.

#include "host/scene/HostSceneDelegate.h"

class SceneDelegate : public host::HostSceneDelegate {
 public:
  SceneDelegate() = default;
};
