/*
 * Runs an sdbus-c++ connection's event loop on a thread this object owns, so that a lost bus ends
 * that thread instead of the process. open makes the connection, start spawns the thread that runs
 * serve, and stop sets closing_, asks the loop to leave and joins; serve sets lost_ and calls
 * onLost only when the loop threw and closing_ is still unset.
 */
#include "platform/foundation/BusConnection.h"

#include <pthread.h>
#include <sdbus-c++/sdbus-c++.h>

#include "platform/dispatch/Assert.h"

namespace platform {

std::unique_ptr<BusConnection> BusConnection::open(const std::string& address) {
  try {
    auto connection =
        address.empty() ? sdbus::createSessionBusConnection() : sdbus::createSessionBusConnectionWithAddress(address);
    return std::unique_ptr<BusConnection>(new BusConnection(std::move(connection)));
  } catch (const sdbus::Error&) {
    return nullptr;
  }
}

BusConnection::BusConnection(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {}

BusConnection::~BusConnection() {
  // The thread is joined before connection_ is released, since serve still uses it.
  stop();
  connection_.reset();
}

void BusConnection::stop() {
  TV_ASSERT(!isCurrent(), "a bus connection cannot be stopped from its own thread");
  // closing_ is set before the loop is asked to leave, so that a throw caused by this shutdown
  // does not run onLost.
  closing_.store(true, std::memory_order_release);
  if (!thread_.joinable()) return;
  try {
    // This throws when the bus is already gone; the loop has then ended or is ending, so the error
    // is dropped and join still runs.
    connection_->leaveEventLoop();
  } catch (const sdbus::Error&) {
  }
  thread_.join();
}

void BusConnection::start(std::function<void()> onLost) {
  if (thread_.joinable()) return;
  thread_ = std::thread([this, onLost = std::move(onLost)] { serve(onLost); });
  pthread_setname_np(thread_.native_handle(), "bus");
}

void BusConnection::serve(const std::function<void()>& onLost) {
  try {
    connection_->enterEventLoop();
    // A plain return means stop asked the loop to leave, so lost_ stays false.
    return;  // left on purpose
  } catch (...) {
    // The bus went away (or a handler failed past what sdbus-c++ answers
    // for it): either way nothing more is served on this connection.
  }
  lost_.store(true, std::memory_order_release);
  if (onLost && !closing_.load(std::memory_order_acquire)) onLost();
}

}  // namespace platform
