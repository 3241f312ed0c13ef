#pragma once

// The web view class: a view that shows web content. Code that looks for web
// content in a view tree tests a view's type against this class (instances of
// subclasses count). Main thread only, like every view.

#include "platform/ui/View.h"

namespace platform {

class WebView : public View {
 public:
  using View::View;
};

}  // namespace platform
