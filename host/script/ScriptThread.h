#pragma once

// The thread a script runtime lives on: FIFO blocks and one-shot timers on
// the steady clock, run one at a time. Timers due at the same time run in
// the order they were scheduled; blocks already posted run before due
// timers.
//
// Thread rules: post, schedule and cancel from any thread; stop from any
// thread but this one. isCurrent from anywhere.
//
// A thread that is still busy when a bounded stop gives up is let go: it
// finishes on its own (its posted blocks, then the final block) whenever
// it can, and the object must stay alive until then (the final block may
// hold what owns it; destroying it from that block is allowed).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace host {

class ScriptThread {
 public:
  explicit ScriptThread(std::string name);
  ~ScriptThread();
  ScriptThread(const ScriptThread&) = delete;
  ScriptThread& operator=(const ScriptThread&) = delete;

  // Answers false (and drops the block) once stop() has begun.
  bool post(std::function<void()> block);
  // Runs block once, after delaySeconds (0 or less: as soon as possible).
  // Answers the timer's id (0 once stopping).
  uint64_t schedule(double delaySeconds, std::function<void()> block);
  void cancel(uint64_t timerId);

  // Runs the blocks posted so far, then finalBlock, on this thread; drops
  // every timer; then waits for the thread to end. With a bound, a thread
  // still running posted blocks (script work) after it is let go (see above)
  // and the answer is false; one that has reached finalBlock is waited for.
  // Later posts are refused. Answers true once the thread has ended.
  // Idempotent: a later call answers how the first one ended.
  bool stop(std::function<void()> finalBlock = nullptr, std::optional<std::chrono::milliseconds> bound = std::nullopt);
  bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

  // Whether any script thread of the process was let go by a bounded stop
  // and may still be running. Any thread.
  static bool anyLetGo();

 private:
  using Clock = std::chrono::steady_clock;
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable endedCv_;
  std::deque<std::function<void()>> blocks_;
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> timers_;
  std::map<uint64_t, Clock::time_point> timerDeadlines_;
  uint64_t nextTimerId_ = 1;
  bool stopping_ = false;
  bool finalStarted_ = false;  // every posted block has run
  bool ended_ = false;         // the loop and the final block are done
  bool letGo_ = false;         // a bounded stop gave up waiting
  std::function<void()> finalBlock_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace host
