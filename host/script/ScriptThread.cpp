#include "host/script/ScriptThread.h"

#include <pthread.h>

#include <atomic>

#include "platform/dispatch/Assert.h"

namespace host {

namespace {
// Trivially destructible: read while the process exits.
std::atomic<int> threadsLetGo{0};
}  // namespace

bool ScriptThread::anyLetGo() { return threadsLetGo.load(std::memory_order_acquire) > 0; }

ScriptThread::ScriptThread(std::string name) {
  thread_ = std::thread([this] { loop(); });
  threadId_ = thread_.get_id();
  pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

ScriptThread::~ScriptThread() {
  // A thread let go may end by destroying its owner, and so this object,
  // from its own final block: nothing is left to wait for then.
  if (isCurrent()) return;
  stop();
}

bool ScriptThread::post(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    blocks_.push_back(std::move(block));
  }
  cv_.notify_one();
  return true;
}

uint64_t ScriptThread::schedule(double delaySeconds, std::function<void()> block) {
  auto delay =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delaySeconds > 0 ? delaySeconds : 0));
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    id = nextTimerId_++;
    auto deadline = Clock::now() + delay;
    timers_.emplace(std::make_pair(deadline, id), std::move(block));
    timerDeadlines_.emplace(id, deadline);
  }
  cv_.notify_one();
  return id;
}

void ScriptThread::cancel(uint64_t timerId) {
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto it = timerDeadlines_.find(timerId);
  if (it == timerDeadlines_.end()) return;
  auto timer = timers_.find({it->second, timerId});
  if (timer != timers_.end()) {
    dropped = std::move(timer->second);
    timers_.erase(timer);
  }
  timerDeadlines_.erase(it);
}

bool ScriptThread::stop(std::function<void()> finalBlock, std::optional<std::chrono::milliseconds> bound) {
  TV_ASSERT(!isCurrent(), "a script thread cannot stop itself");
  std::unique_lock lock(mutex_);
  if (!stopping_) {
    stopping_ = true;
    finalBlock_ = std::move(finalBlock);
    cv_.notify_one();
  }
  if (letGo_) return false;
  if (!thread_.joinable()) return true;
  // Only a thread still running script work is let go: once it has reached
  // the final block (native clean-up, no script), it is waited for.
  if (bound && !endedCv_.wait_for(lock, *bound, [this] { return ended_ || finalStarted_; })) {
    letGo_ = true;
    thread_.detach();
    threadsLetGo.fetch_add(1, std::memory_order_release);
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

void ScriptThread::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!blocks_.empty()) {
      auto block = std::move(blocks_.front());
      blocks_.pop_front();
      lock.unlock();
      block();
      block = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    if (!timers_.empty() && timers_.begin()->first.first <= Clock::now()) {
      auto node = timers_.extract(timers_.begin());
      timerDeadlines_.erase(node.key().second);
      lock.unlock();
      node.mapped()();
      node.mapped() = nullptr;
      lock.lock();
      continue;
    }
    if (timers_.empty()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, timers_.begin()->first.first);
    }
  }
  finalStarted_ = true;
  endedCv_.notify_all();
  auto finalBlock = std::move(finalBlock_);
  auto timers = std::move(timers_);
  timers_.clear();
  timerDeadlines_.clear();
  lock.unlock();
  timers.clear();
  if (finalBlock) finalBlock();
  lock.lock();
  ended_ = true;
  endedCv_.notify_all();
  lock.unlock();
  // Last: a thread that was let go may hold its owner here, and letting go
  // of the block may destroy this object.
  finalBlock = nullptr;
}

}  // namespace host
