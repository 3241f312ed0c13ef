#pragma once

// The main thread's run loop: FIFO blocks, blocks after a delay, timer
// sources and run-loop timers, all on one injectable Clock.
//
// Thread rules: async/asyncAfter/asyncAt/quit may be called from any thread;
// everything that runs the loop (run, runFor, runUntil, pumpUntil) only on
// the queue's own thread. Blocks never run concurrently with each other.
// Under a ManualClock the loop jumps the clock to each deadline in order
// instead of sleeping, so timers over hours of virtual time fire in
// milliseconds and in deadline order.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoopWaiter.h"

namespace platform {

class TimerSource;
class RunLoopTimer;

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  using Task = std::function<void()>;

  // Binds the queue to the constructing thread.
  explicit MainQueue(std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>());
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // The process's main queue (created on first use, on the steady clock,
  // bound to the thread that first asks). Tests install their own with
  // setMain before the code under test runs.
  static MainQueue& main();
  static std::shared_ptr<MainQueue> mainShared();
  static void setMain(std::shared_ptr<MainQueue> queue);

  Clock& clock() const { return *clock_; }
  std::shared_ptr<Clock> clockShared() const { return clock_; }
  double now() const { return clock_->now(); }

  // Any thread. FIFO with every other async block.
  void async(Task task);
  // Any thread. Runs once the clock reaches now + seconds (now for <= 0).
  void asyncAfter(double seconds, Task task);
  // Any thread. Runs once the clock reaches the absolute time deadline;
  // ties run in the order they were added.
  void asyncAt(double deadline, Task task);

  // Any thread: a suspended timer source on this queue.
  std::shared_ptr<TimerSource> makeTimerSource();
  // Main thread: a run-loop timer that first fires one interval from now,
  // then (when repeating) every interval, until invalidated.
  std::shared_ptr<RunLoopTimer> scheduledTimer(double interval, bool repeats, std::function<void(RunLoopTimer&)> block);

  // Queue thread. Runs until quit() is called.
  void run();
  // Any thread. Makes run() return after the block in progress.
  void quit();
  // Queue thread. Runs everything due until the clock reads now + seconds.
  void runFor(double seconds);
  // Queue thread. Runs everything due until the clock reads t; under a
  // manual clock, the clock is left at t.
  void runUntil(double t);
  // Queue thread. Runs blocks that are ready (without moving a manual clock)
  // until done() answers true or realTimeoutSeconds of wall time pass;
  // answers done(). For work that arrives from other threads.
  bool pumpUntil(const std::function<bool()>& done, double realTimeoutSeconds = 10);
  // Queue thread. Runs every block that is ready now, and nothing later.
  void drain();
  // Queue thread. Drops every block and timer not run yet, releasing what
  // they hold now rather than in a static destructor (blocks that the
  // releasing adds are dropped too). For the end of the application.
  void discardPending();

  bool isCurrentThread() const { return std::this_thread::get_id() == owner_; }
  void bindToCurrentThread() { owner_ = std::this_thread::get_id(); }

  // Replaces how the loop sleeps (a window backend pumps its events there).
  void setWaiter(std::shared_ptr<RunLoopWaiter> waiter);

 private:
  // Runs one ready block (immediate or due). Answers whether it ran one.
  bool runOne();
  std::optional<double> nextDeadline();
  void sleepUntil(std::optional<double> deadline);

  std::shared_ptr<Clock> clock_;
  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::deque<Task> ready_;
  std::map<std::pair<double, uint64_t>, Task> delayed_;
  uint64_t sequence_ = 0;
  bool quitRequested_ = false;
  std::shared_ptr<RunLoopWaiter> waiter_;
};

// Debug builds: aborts unless called on the main queue's thread.
void assertOnMainQueue();

}  // namespace platform
