#pragma once

// A connection to a D-Bus message bus whose messages are served on a thread
// of its own, made to outlive the bus: when the bus goes away (its daemon
// ended, the session is over) the thread ends quietly, onLost runs once on
// it, and every later call on the connection fails with an sdbus::Error,
// which callers catch as they catch any refused call. (sdbus-c++'s own
// event-loop thread lets that error escape the thread instead, and the
// process aborts.)
//
// Thread rules: open(), start(), stop() and destruction on any thread but the
// connection's own; connection(), isLost() and isCurrent() from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace sdbus {
class IConnection;
}

namespace platform {

class BusConnection {
 public:
  // The session bus, or the bus at address; none when it cannot be reached.
  static std::unique_ptr<BusConnection> open(const std::string& address = {});
  // Ends the serving thread and closes the connection (what is still queued
  // to send is sent first).
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  sdbus::IConnection& connection() const { return *connection_; }

  // Starts serving messages, once. onLost runs once, on the connection's
  // thread, when the bus goes away; never when the connection is closed
  // by destruction.
  void start(std::function<void()> onLost = {});
  // Ends the serving thread (what it is serving now finishes first); the
  // connection stays open. Idempotent; destruction does it too.
  void stop();
  bool isLost() const { return lost_.load(std::memory_order_acquire); }
  // Whether the caller runs on the connection's thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  explicit BusConnection(std::unique_ptr<sdbus::IConnection> connection);
  void serve(const std::function<void()>& onLost);

  std::unique_ptr<sdbus::IConnection> connection_;
  std::atomic<bool> lost_{false};
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace platform
