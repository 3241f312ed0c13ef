#pragma once

// The title bar of a window scene: whether the title shows, and which
// toolbar (none by default). A change is shown by the scene's native window.
//
// Thread rules: main thread only.

#include <functional>
#include <memory>

#include "platform/foundation/Object.h"
#include "platform/ui/Toolbar.h"

namespace platform {

enum class TitleVisibility { Visible = 0, Hidden = 1 };

class Titlebar : public Object {
 public:
  // changed runs after every setter (the owning scene passes it).
  explicit Titlebar(std::function<void()> changed = {}) : changed_(std::move(changed)) {}

  TitleVisibility titleVisibility() const { return titleVisibility_; }
  void setTitleVisibility(TitleVisibility visibility);

  std::shared_ptr<Toolbar> toolbar() const { return toolbar_; }
  // None removes the toolbar.
  void setToolbar(std::shared_ptr<Toolbar> toolbar);

 private:
  std::function<void()> changed_;
  TitleVisibility titleVisibility_ = TitleVisibility::Visible;
  std::shared_ptr<Toolbar> toolbar_;
};

}  // namespace platform
