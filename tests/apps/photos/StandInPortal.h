#pragma once

// A desktop file-chooser portal for tests, served on a given bus from the
// test process: it owns org.freedesktop.portal.Desktop, answers
// org.freedesktop.portal.FileChooser.OpenFile with the request object's path
// (made from the caller's unique name and its handle_token, as real portals
// do), records every call, and sends the Response signal on that request
// object the way the test tells it to.
//
// Thread rules: every method from any thread; calls are served on the
// portal's own bus thread.

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/BusConnection.h"

class StandInPortal {
 public:
  struct Answer {
    uint32_t response = 0;  // 0 picked, 1 cancelled, 2 ended otherwise
    std::vector<std::string> uris;
  };

  struct Call {
    std::string sender;  // the caller's unique name
    std::string parentWindow;
    std::string title;
    std::map<std::string, sdbus::Variant> options;
    std::string handle;  // the request path answered
  };

  // How the portal treats the calls that come next.
  struct Behaviour {
    // Sent before the method's reply, so the caller hears the Response
    // before it learns the handle. None: the call is held until respond().
    std::optional<Answer> answer;
    int times = 1;  // how many times the Response is sent
    // When set, the call fails with this D-Bus error name.
    std::string error;
  };

  // Connects to address and takes the portal's name; ready() tells whether
  // that worked.
  explicit StandInPortal(const std::string& address);
  ~StandInPortal();

  bool ready() const { return ready_; }
  void behave(Behaviour behaviour);
  std::vector<Call> calls() const;
  size_t callCount() const;
  // Sends the Response of a held (or any) request.
  void respond(const std::string& handle, const Answer& answer);
  // The held requests a caller closed (org.freedesktop.portal.Request.Close).
  std::vector<std::string> closed() const;

 private:
  sdbus::ObjectPath openFile(const std::string& parentWindow, const std::string& title,
                             const std::map<std::string, sdbus::Variant>& options);
  void emitResponse(const std::string& handle, const Answer& answer);

  // Served on its own thread, which outlives the bus (a test may kill it).
  std::unique_ptr<platform::BusConnection> bus_;
  sdbus::IConnection* connection_ = nullptr;
  std::unique_ptr<sdbus::IObject> desktop_;
  bool ready_ = false;
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  std::vector<Call> calls_;
  std::vector<std::string> closed_;
  // The request objects of held calls, which take Close (bus thread only).
  std::map<std::string, std::unique_ptr<sdbus::IObject>> held_;
};

// The unique-name rule of request paths: ":1.42" becomes "1_42".
std::string requestPathFor(const std::string& sender, const std::string& token);
