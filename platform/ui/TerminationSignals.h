#pragma once

// Turns SIGINT and SIGTERM into a callback. Construction blocks both signals
// in the calling thread, and so in every thread started after it (construct
// it on the main thread before any other thread starts), and starts a
// thread that waits for them; each signal that arrives runs onSignal on that
// thread. Destruction stops the thread and unblocks the signals again.

#include <functional>
#include <thread>

namespace platform {

class TerminationSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
  // starts afterwards. A program that starts threads of its own before the
  // watcher exists calls this first: a thread that leaves them unblocked
  // would take the signal with its default action and end the process.
  static void blockInCallingThread();

  explicit TerminationSignals(std::function<void(int signal)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Whether the signals are being watched (false when the system refused).
  bool isWatching() const { return thread_.joinable(); }

 private:
  void watch();

  std::function<void(int)> onSignal_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace platform
