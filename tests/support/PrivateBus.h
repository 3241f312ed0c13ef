#pragma once

// A private D-Bus message bus for one test: a dbus-daemon child process
// listening on a socket in its own temporary folder, with no service
// activation (a name is owned only when a test's own connection takes it).
// The daemon is stopped and reaped when the object dies, also when the test
// fails early; it is killed with the test process if that dies without unwinding.
//
// Thread rules: make and destroy on one thread; address() from any thread.

#include <sys/types.h>

#include <string>

#include "tests/support/TempDir.h"

namespace testing_support {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Whether the daemon started and told its address.
  bool running() const { return !address_.empty(); }
  // The address clients connect to ("unix:path=...,guid=..."); empty when
  // the daemon did not start.
  const std::string& address() const { return address_; }
  // What the daemon wrote to its standard error (for failure messages).
  std::string log() const;

  // Kills the daemon at once (SIGKILL) and reaps it: every connection to the
  // bus breaks, as when a desktop session's bus goes away.
  void kill();

 private:
  void stop(int signal = 15);

  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace testing_support
