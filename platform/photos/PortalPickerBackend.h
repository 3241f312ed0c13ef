#pragma once

// A picker backend over the desktop's file-chooser portal
// (org.freedesktop.portal.FileChooser.OpenFile on the session bus). The
// chooser is the desktop's own dialog, made modal to the parent window; its
// answer arrives as the Response signal of the request object: picked files
// (file URIs), a cancel, or an end without answer. A bus or portal that
// cannot be reached answers as a cancel, so the caller always hears back;
// so does every open chooser when the portal or the whole bus goes away.
//
// Destruction closes the choosers still open (the portal takes their
// dialogs away) and answers them as a cancel, and ends the bus work; it
// waits for nothing but the backend's own queue.
//
// Thread rules: pick() and destruction on the main thread. Bus calls run on
// the backend's own queue and the answer is handed to the main queue.

#include <memory>
#include <string>

#include "platform/photos/PickerBackend.h"

namespace platform {

class PortalPickerBackend final : public PickerBackend {
 public:
  // busAddress: a D-Bus address to use instead of the session bus.
  explicit PortalPickerBackend(std::string busAddress = {});
  ~PortalPickerBackend() override;

  void pick(const PickerConfiguration& configuration, const std::string& title, const std::string& parentWindow,
            Done done) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
