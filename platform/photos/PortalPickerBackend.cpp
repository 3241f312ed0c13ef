#include "platform/photos/PortalPickerBackend.h"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/BusConnection.h"
#include "platform/foundation/DesktopPortal.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/ValidUTF8.h"

namespace platform {

namespace {

const std::string kPortalService = platform::kDesktopPortalService;
const std::string kPortalObject = platform::kDesktopPortalObject;
const std::string kFileChooserInterface = "org.freedesktop.portal.FileChooser";
const std::string kRequestInterface = platform::kDesktopPortalRequestInterface;

// (0 = glob pattern, 1 = MIME type, pattern)
using FilterRule = sdbus::Struct<uint32_t, std::string>;
using Filter = sdbus::Struct<std::string, std::vector<FilterRule>>;

// Portal response codes.
constexpr uint32_t kResponseSuccess = 0;
constexpr uint32_t kResponseCancelled = 1;

PickerOutcome outcomeOf(uint32_t response, const std::map<std::string, sdbus::Variant>& results) {
  if (response == kResponseCancelled) return {PickerOutcome::Kind::cancelled, {}};
  if (response != kResponseSuccess) return {PickerOutcome::Kind::dismissed, {}};
  PickerOutcome outcome{PickerOutcome::Kind::picked, {}};
  auto uris = results.find("uris");
  if (uris != results.end() && uris->second.containsValueOfType<std::vector<std::string>>()) {
    for (const auto& text : uris->second.get<std::vector<std::string>>()) {
      // Only local files can be read; anything else is left out.
      auto url = URL::fromString(text);
      if (url && url->isFileURL() && !url->path().empty()) outcome.paths.push_back(url->path());
    }
  }
  if (outcome.paths.empty()) outcome.kind = PickerOutcome::Kind::cancelled;
  return outcome;
}

}  // namespace

struct PortalPickerBackend::State {
  std::string busAddress;
  std::unique_ptr<BusConnection> bus;  // on the queue only
  std::mutex mutex;
  // A chooser the portal has not answered yet: the request object listened
  // to, and how its pick is answered.
  struct Pending {
    std::unique_ptr<sdbus::IProxy> request;
    std::function<void(PickerOutcome)> reply;
  };
  std::map<std::string, Pending> requests;  // by request path, under mutex
  std::atomic<uint64_t> nextToken{1};
  // Hears the portal leave the bus (on the queue only).
  std::unique_ptr<sdbus::IProxy> busWatch;
  SerialQueue queue{"portal-picker"};

  // On the queue. Answers every open chooser as a cancel: nobody is left to
  // answer it. With close, the portal is first asked to take the choosers'
  // dialogs away (without waiting for it: the answer would change nothing).
  void cancelOpenChoosers(bool close) {
    std::map<std::string, Pending> unanswered;
    {
      std::lock_guard lock(mutex);
      unanswered.swap(requests);
    }
    for (auto& [path, pending] : unanswered) {
      if (close && pending.request) {
        try {
          pending.request->callMethod("Close").onInterface(kRequestInterface).dontExpectReply();
        } catch (const sdbus::Error&) {
        }
      }
      pending.request.reset();
      pending.reply({PickerOutcome::Kind::cancelled, {}});
    }
  }

  // On the queue: the proxies go before their connection.
  void disconnect() {
    busWatch.reset();
    bus.reset();
  }

  // On the queue.
  sdbus::IConnection* ensureConnection(const std::weak_ptr<State>& weakState) {
    if (bus && bus->isLost()) {
      // The bus went away: a new connection is tried for this pick.
      cancelOpenChoosers(false);
      disconnect();
    }
    if (!bus) {
      auto opened = BusConnection::open(busAddress);
      if (!opened) throw sdbus::Error("org.freedesktop.DBus.Error.NoServer", "no bus to reach the portal on");
      // A portal that leaves the bus (it crashed, or the session is ending)
      // will never answer the choosers it showed.
      auto watch = sdbus::createProxy(opened->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
      watch->uponSignal("NameOwnerChanged")
          .onInterface("org.freedesktop.DBus")
          .call([weakState](const std::string& name, const std::string&, const std::string& newOwner) {
            if (name != kPortalService || !newOwner.empty()) return;
            if (auto state = weakState.lock()) {
              state->queue.async([weakState] {
                if (auto state = weakState.lock()) state->cancelOpenChoosers(false);
              });
            }
          });
      watch->finishRegistration();
      // Nor will anybody once the whole bus is gone.
      opened->start([weakState] {
        if (auto state = weakState.lock()) {
          state->queue.async([weakState] {
            auto state = weakState.lock();
            if (!state || !state->bus || !state->bus->isLost()) return;
            state->cancelOpenChoosers(false);
            state->disconnect();
          });
        }
      });
      bus = std::move(opened);
      busWatch = std::move(watch);
    }
    return &bus->connection();
  }
};

PortalPickerBackend::PortalPickerBackend(std::string busAddress) : state_(std::make_shared<State>()) {
  state_->busAddress = std::move(busAddress);
}

PortalPickerBackend::~PortalPickerBackend() {
  auto state = state_;
  state->queue.sync([state] {
    // A chooser still open when the backend goes can no longer be heard:
    // its dialog is closed, and its caller is told the user picked nothing.
    state->cancelOpenChoosers(true);
    state->disconnect();
  });
}

void PortalPickerBackend::pick(const PickerConfiguration& configuration, const std::string& title,
                               const std::string& parentWindow, Done done) {
  assertOnMainQueue();
  auto state = state_;
  auto answer = std::make_shared<Done>(std::move(done));
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Hands the outcome to the main queue, once.
  auto reply = [answer, answered](PickerOutcome outcome) {
    if (answered->exchange(true)) return;
    MainQueue::main().async([answer, outcome = std::move(outcome)]() mutable { (*answer)(std::move(outcome)); });
  };
  state->queue.async([state, configuration, title, parentWindow, reply] {
    std::string requestPath;
    try {
      auto* connection = state->ensureConnection(state);
      std::string token = "tolvarin" + std::to_string(state->nextToken++);
      std::string sender = connection->getUniqueName();
      if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
      for (auto& c : sender)
        if (c == '.') c = '_';
      // Listen on the request object before asking, so the answer cannot
      // arrive unheard.
      requestPath = kPortalObject + "/request/" + sender + "/" + token;
      auto request = sdbus::createProxy(*connection, kPortalService, requestPath);
      std::weak_ptr<State> weakState = state;
      request->uponSignal("Response")
          .onInterface(kRequestInterface)
          .call(
              [reply, requestPath, weakState](uint32_t response, const std::map<std::string, sdbus::Variant>& results) {
                reply(outcomeOf(response, results));
                // The proxy goes away off its own signal handler.
                if (auto state = weakState.lock()) {
                  state->queue.async([weakState, requestPath] {
                    if (auto state = weakState.lock()) {
                      std::lock_guard lock(state->mutex);
                      state->requests.erase(requestPath);
                    }
                  });
                }
              });
      request->finishRegistration();
      {
        std::lock_guard lock(state->mutex);
        state->requests[requestPath] = State::Pending{std::move(request), reply};
      }

      std::map<std::string, sdbus::Variant> options;
      options["handle_token"] = sdbus::Variant(token);
      options["modal"] = sdbus::Variant(true);
      options["multiple"] = sdbus::Variant(configuration.selectionLimit != 1);
      if (configuration.filter == PickerFilter::images) {
        Filter images{std::string("Images"), std::vector<FilterRule>{FilterRule{1u, std::string("image/*")}}};
        options["filters"] = sdbus::Variant(std::vector<Filter>{images});
        options["current_filter"] = sdbus::Variant(images);
      }
      auto chooser = sdbus::createProxy(*connection, kPortalService, kPortalObject);
      sdbus::ObjectPath handle;
      chooser->callMethod("OpenFile")
          .onInterface(kFileChooserInterface)
          .withArguments(validUTF8(parentWindow), validUTF8(title), options)
          .storeResultsTo(handle);
    } catch (const sdbus::Error&) {
      // No bus, no portal or a refused request: the user can pick nothing.
      if (!requestPath.empty()) {
        std::lock_guard lock(state->mutex);
        state->requests.erase(requestPath);
      }
      reply({PickerOutcome::Kind::cancelled, {}});
    }
  });
}

}  // namespace platform
