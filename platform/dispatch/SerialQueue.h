#pragma once

// A thread-backed FIFO queue: blocks run one at a time, in order, on the
// queue's own thread. async() from any thread. Destruction runs what is
// already queued, then joins the thread (never destroy a queue from a block
// running on it).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label = {});
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Any thread.
  void async(std::function<void()> task);
  // Any thread but the queue's own: runs task on the queue and waits for it.
  void sync(const std::function<void()>& task);
  // Whether the caller runs on this queue's thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const { return label_; }

 private:
  void loop();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
