#pragma once

// A repeating (or one-shot) timer source on a MainQueue, in the manner of a
// dispatch timer: made suspended, given a first deadline and an interval,
// an event handler, then resumed; cancel() stops it for good.
//
// Thread rules: every method may be called from any thread; the handler
// runs on the queue. A resumed source keeps itself alive until cancelled,
// as a dispatch source does, so a handler should hold its owner weakly.
// Missed deadlines under a steady clock are coalesced into one firing.

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class MainQueue;

class TimerSource : public std::enable_shared_from_this<TimerSource> {
 public:
  // Absolute first deadline on the queue's clock; interval <= 0 fires once.
  // Leeway is accepted for the caller's sake and ignored: timers fire on time.
  void schedule(double firstDeadline, double interval, double leeway = 0);
  void setEventHandler(std::function<void()> handler);
  void resume();
  void cancel();
  bool isCancelled() const;

 private:
  friend class MainQueue;
  explicit TimerSource(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  void arm(double deadline);
  void fire(unsigned generation, double deadline);

  std::weak_ptr<MainQueue> queue_;
  mutable std::mutex mutex_;
  std::function<void()> handler_;
  double deadline_ = 0;
  double interval_ = 0;
  bool scheduled_ = false;
  bool resumed_ = false;
  bool cancelled_ = false;
  unsigned generation_ = 0;  // bumped by every schedule(), so stale firings drop
};

}  // namespace platform
