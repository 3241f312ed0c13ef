#pragma once

// A backend without a display: scenes have a title bar and size
// restrictions but no native window; nothing is drawn and no window event
// arrives except those a caller drives through the Application. For tests
// and for machines without a display.
//
// Thread rules: main thread only.

#include "platform/ui/WindowBackend.h"

namespace platform {

class HeadlessBackend final : public WindowBackend {
 public:
  explicit HeadlessBackend(WindowSceneTraits traits = {}) : traits_(traits) {}

  WindowSceneTraits sceneTraits() const override { return traits_; }
  void sceneConnected(const std::shared_ptr<WindowScene>& scene) override { ++connected_; }
  void sceneDisconnected(WindowScene& scene) override { --connected_; }
  void sceneChromeChanged(WindowScene& scene) override {}
  void sceneNeedsDisplay(WindowScene& scene) override {}

  int connectedScenes() const { return connected_; }

 private:
  WindowSceneTraits traits_;
  int connected_ = 0;
};

}  // namespace platform
