/*
 * Runs the main thread's loop from two stores under one mutex: a FIFO deque of ready blocks and a
 * map of delayed blocks keyed by (deadline, sequence). Posting can happen on any thread and wakes
 * the waiter. The loop methods repeatedly run one block with the lock released, then ask
 * nextDeadline how long to sleep. sleepUntil either waits on the waiter or, under a ManualClock,
 * jumps the clock straight to the deadline. Timer sources and run-loop timers are built on
 * asyncAt.
 */
#include "platform/dispatch/MainQueue.h"

#include <chrono>

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/RunLoopTimer.h"
#include "platform/dispatch/TimerSource.h"

namespace platform {

namespace {
// Function-local statics are created on first call, so the shared main queue and its lock exist
// before any caller can reach them.
std::mutex& mainMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<MainQueue>& mainSlot() {
  static std::shared_ptr<MainQueue> slot;
  return slot;
}
}  // namespace

MainQueue::MainQueue(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), owner_(std::this_thread::get_id()), waiter_(std::make_shared<ConditionWaiter>()) {}

MainQueue::~MainQueue() = default;

MainQueue& MainQueue::main() { return *mainShared(); }

std::shared_ptr<MainQueue> MainQueue::mainShared() {
  std::lock_guard lock(mainMutex());
  auto& slot = mainSlot();
  // The first caller creates the queue, and the constructor binds it to that caller's thread.
  if (!slot) slot = std::make_shared<MainQueue>();
  return slot;
}

void MainQueue::setMain(std::shared_ptr<MainQueue> queue) {
  std::lock_guard lock(mainMutex());
  mainSlot() = std::move(queue);
}

void MainQueue::async(Task task) {
  std::shared_ptr<RunLoopWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
    // The waiter is copied under the lock because setWaiter may replace it; wake is then called
    // without the queue's lock held.
    waiter = waiter_;
  }
  waiter->wake();
}

void MainQueue::asyncAfter(double seconds, Task task) {
  asyncAt(now() + (seconds > 0 ? seconds : 0), std::move(task));
}

void MainQueue::asyncAt(double deadline, Task task) {
  std::shared_ptr<RunLoopWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    // The sequence number breaks ties: two blocks at deadline 5 are stored as (5,0) and (5,1), so
    // they run in the order they were added.
    delayed_.emplace(std::make_pair(deadline, sequence_++), std::move(task));
    waiter = waiter_;
  }
  waiter->wake();
}

std::shared_ptr<TimerSource> MainQueue::makeTimerSource() {
  return std::shared_ptr<TimerSource>(new TimerSource(shared_from_this()));
}

std::shared_ptr<RunLoopTimer> MainQueue::scheduledTimer(double interval, bool repeats,
                                                        std::function<void(RunLoopTimer&)> block) {
  TV_ASSERT(isCurrentThread(), "run-loop timers are scheduled on the main queue");
  return RunLoopTimer::schedule(*this, interval, repeats, std::move(block));
}

void MainQueue::setWaiter(std::shared_ptr<RunLoopWaiter> waiter) {
  std::lock_guard lock(mutex_);
  waiter_ = std::move(waiter);
}

bool MainQueue::runOne() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    // Ready blocks always take precedence over due delayed ones, and a delayed block runs only
    // once its deadline is at or before now.
    if (!ready_.empty()) {
      task = std::move(ready_.front());
      ready_.pop_front();
    } else if (!delayed_.empty() && delayed_.begin()->first.first <= clock_->now()) {
      task = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
    } else {
      return false;
    }
  }
  // The block runs with the lock released, so it can post to this queue without deadlocking.
  if (task) task();
  return true;
}

void MainQueue::drain() {
  TV_ASSERT(isCurrentThread(), "the main queue runs on its own thread");
  // The loop keeps going while anything is due, so blocks that a running block posts for now also
  // run before drain returns.
  while (runOne()) {
  }
}

void MainQueue::discardPending() {
  TV_ASSERT(isCurrentThread(), "the main queue runs on its own thread");
  for (;;) {
    std::deque<Task> ready;
    std::map<std::pair<double, uint64_t>, Task> delayed;
    {
      std::lock_guard lock(mutex_);
      // Swapping empties the queue under the lock; the swapped-out blocks are destroyed at the end
      // of the iteration, after the lock is released. The loop repeats until a swap finds nothing.
      ready.swap(ready_);
      delayed.swap(delayed_);
    }
    if (ready.empty() && delayed.empty()) return;
    // Released outside the lock: a capture's destructor may post again.
  }
}

std::optional<double> MainQueue::nextDeadline() {
  std::lock_guard lock(mutex_);
  // While blocks are ready, the answer is the current time, so sleepUntil sees a wait of zero or
  // less and returns at once.
  if (!ready_.empty()) return clock_->now();
  if (delayed_.empty()) return std::nullopt;
  return delayed_.begin()->first.first;
}

void MainQueue::sleepUntil(std::optional<double> deadline) {
  std::shared_ptr<RunLoopWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = waiter_;
  }
  if (!deadline) {
    waiter->wait(std::nullopt);
    return;
  }
  double wait = *deadline - clock_->now();
  if (wait <= 0) return;
  // A manual clock is never slept on; it jumps to the deadline, and the next runOne finds the
  // block due.
  if (clock_->isManual()) {
    static_cast<ManualClock&>(*clock_).advanceTo(*deadline);
    return;
  }
  waiter->wait(wait);
}

void MainQueue::run() {
  TV_ASSERT(isCurrentThread(), "the main queue runs on its own thread");
  {
    std::lock_guard lock(mutex_);
    // Any quit request made before this run starts is cleared here.
    quitRequested_ = false;
  }
  for (;;) {
    while (runOne()) {
      std::lock_guard lock(mutex_);
      // A quit stops the loop even between blocks that are all ready.
      if (quitRequested_) break;
    }
    {
      std::lock_guard lock(mutex_);
      if (quitRequested_) {
        quitRequested_ = false;
        return;
      }
    }
    // If nothing is scheduled, the waiter waits with no limit until async, asyncAt or quit wakes
    // it.
    auto next = nextDeadline();
    if (!next && clock_->isManual()) {
      // Nothing scheduled: only another thread can bring work.
      sleepUntil(std::nullopt);
    } else {
      sleepUntil(next);
    }
  }
}

void MainQueue::quit() {
  std::shared_ptr<RunLoopWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    quitRequested_ = true;
    waiter = waiter_;
  }
  waiter->wake();
}

void MainQueue::runFor(double seconds) { runUntil(now() + seconds); }

void MainQueue::runUntil(double t) {
  TV_ASSERT(isCurrentThread(), "the main queue runs on its own thread");
  for (;;) {
    drain();
    if (clock_->now() >= t) return;
    auto next = nextDeadline();
    // Sleeps to the earlier of the next deadline and t. Under a manual clock from 0 with t = 10
    // and a block at 3, the clock jumps to 3, the block runs, then the clock jumps to 10 and the
    // method returns.
    double until = next && *next < t ? *next : t;
    sleepUntil(until);
  }
}

bool MainQueue::pumpUntil(const std::function<bool()>& done, double realTimeoutSeconds) {
  TV_ASSERT(isCurrentThread(), "the main queue runs on its own thread");
  using namespace std::chrono;
  auto limit = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(realTimeoutSeconds));
  for (;;) {
    drain();
    if (done()) return true;
    auto left = duration<double>(limit - steady_clock::now()).count();
    if (left <= 0) return done();
    std::shared_ptr<RunLoopWaiter> waiter;
    {
      std::lock_guard lock(mutex_);
      waiter = waiter_;
    }
    // Waits in slices of at most 10 ms so done() is checked often. Under a steady clock a slice is
    // also cut short at the next deadline; a manual clock is never advanced here.
    double slice = left < 0.01 ? left : 0.01;
    if (!clock_->isManual()) {
      if (auto next = nextDeadline()) {
        double untilNext = *next - clock_->now();
        if (untilNext < slice) slice = untilNext > 0 ? untilNext : 0;
      }
    }
    waiter->wait(slice);
  }
}

void assertOnMainQueue() {
  // main() creates the queue if none exists yet, binding it to the calling thread.
  TV_ASSERT(MainQueue::main().isCurrentThread(), "must run on the main queue");
}

}  // namespace platform
