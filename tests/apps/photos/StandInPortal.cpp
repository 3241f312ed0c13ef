/*
 * Serves FileChooser.OpenFile on a bus for the portal tests. openFile records each call, then
 * throws the configured D-Bus error, emits the configured Response, or holds the request until a
 * test calls respond. Behaviour, calls and closed handles are shared between the test thread and
 * the bus thread under mutex_. held_ is touched only on the bus thread, and by the destructor once
 * the bus has stopped.
 */
#include "tests/apps/photos/StandInPortal.h"

#include "platform/foundation/DesktopPortal.h"

namespace {
const std::string kPortalService = platform::kDesktopPortalService;
const std::string kPortalObject = platform::kDesktopPortalObject;
const std::string kFileChooserInterface = "org.freedesktop.portal.FileChooser";
const std::string kRequestInterface = platform::kDesktopPortalRequestInterface;
}  // namespace

// Strips a leading colon and turns dots into underscores, so sender ":1.42" with token "t7" gives
// kPortalObject + "/request/1_42/t7"; an empty sender yields an empty name segment.
std::string requestPathFor(const std::string& sender, const std::string& token) {
  std::string name = sender;
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  for (auto& c : name)
    if (c == '.') c = '_';
  return kPortalObject + "/request/" + name + "/" + token;
}

StandInPortal::StandInPortal(const std::string& address) {
  try {
    bus_ = platform::BusConnection::open(address);
    if (!bus_) return;
    connection_ = &bus_->connection();
    desktop_ = sdbus::createObject(*connection_, kPortalObject);
    desktop_->registerMethod("OpenFile")
        .onInterface(kFileChooserInterface)
        .implementedAs([this](const std::string& parentWindow, const std::string& title,
                              const std::map<std::string, sdbus::Variant>& options) {
          return openFile(parentWindow, title, options);
        });
    desktop_->finishRegistration();
    // The handler is registered before the name is taken and the thread started, so no OpenFile
    // arrives before it exists.
    connection_->requestName(kPortalService);
    bus_->start();
    ready_ = true;
  } catch (const sdbus::Error&) {
    ready_ = false;
  }
}

StandInPortal::~StandInPortal() {
  // The serving thread ends first; then nothing else touches the objects.
  if (bus_) bus_->stop();
  held_.clear();
  desktop_.reset();
  bus_.reset();
}

void StandInPortal::behave(Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
}

std::vector<StandInPortal::Call> StandInPortal::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

size_t StandInPortal::callCount() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

sdbus::ObjectPath StandInPortal::openFile(const std::string& parentWindow, const std::string& title,
                                          const std::map<std::string, sdbus::Variant>& options) {
  // The sender is read from the message being served, so the request path is built from that
  // caller's unique name.
  Call call{desktop_->getCurrentlyProcessedMessage()->getSender(), parentWindow, title, options, {}};
  std::string token;
  if (auto found = options.find("handle_token");
      found != options.end() && found->second.containsValueOfType<std::string>()) {
    token = found->second.get<std::string>();
  } else {
    // Without a string handle_token the token counts calls: with two already recorded, the third
    // becomes "portal3".
    token = "portal" + std::to_string(callCount() + 1);
  }
  call.handle = requestPathFor(call.sender, token);
  Behaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // Behaviour is copied under the lock, so a concurrent behave() cannot change it halfway
    // through this call.
    behaviour = behaviour_;
  }
  // Thrown only after recording, so a refused call still shows up in calls().
  if (!behaviour.error.empty()) throw sdbus::Error(behaviour.error, "refused by the stand-in portal");
  if (behaviour.answer) {
    // Each Response is emitted before this returns the path; times 2 sends it twice.
    for (int i = 0; i < behaviour.times; ++i) emitResponse(call.handle, *behaviour.answer);
  } else if (!held_.count(call.handle)) {
    // A held chooser can be closed by its caller, as a real one can.
    auto request = sdbus::createObject(*connection_, call.handle);
    request->registerMethod("Close").onInterface(kRequestInterface).implementedAs([this, handle = call.handle] {
      std::lock_guard lock(mutex_);
      closed_.push_back(handle);
    });
    request->finishRegistration();
    held_[call.handle] = std::move(request);
  }
  return sdbus::ObjectPath(call.handle);
}

std::vector<std::string> StandInPortal::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void StandInPortal::respond(const std::string& handle, const Answer& answer) { emitResponse(handle, answer); }

void StandInPortal::emitResponse(const std::string& handle, const Answer& answer) {
  std::map<std::string, sdbus::Variant> results;
  // An empty uris list leaves the key out of the results entirely.
  if (!answer.uris.empty()) results["uris"] = sdbus::Variant(answer.uris);
  // Made for this one signal. Never under mutex_: the bus thread holds the
  // connection's lock when it calls openFile, which takes mutex_.
  auto request = sdbus::createObject(*connection_, handle);
  request->emitSignal("Response").onInterface(kRequestInterface).withArguments(answer.response, results);
}
