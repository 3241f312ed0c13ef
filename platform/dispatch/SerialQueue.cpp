/*
 * Runs queued blocks in order on one dedicated thread. The thread waits on a condition variable
 * for tasks or for stopping_.
 */
#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/Assert.h"

namespace platform {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  // thread_ is declared last, so every other member is built before the thread starts running
  // loop().
  thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
  TV_ASSERT(!isCurrent(), "a serial queue cannot be destroyed from its own thread");
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_one();
  // loop returns only once tasks_ is empty, so blocks already queued still run before join
  // returns.
  thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
  TV_ASSERT(!isCurrent(), "sync onto the current serial queue deadlocks");
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  async([&] {
    task();
    // done is set and notified under doneMutex, so the caller cannot return and destroy these
    // stack variables while the notify is still in progress.
    std::lock_guard lock(doneMutex);
    done = true;
    doneCv.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace platform
