/*
 * Forwards every call of the public session to a URLSessionCore held through a shared_ptr: each
 * factory method takes the next identifier from the core, builds the task with that core,
 * registers it and returns it suspended. The process-wide session sits in a heap slot behind a
 * mutex and is made on first request. Destroying a session invalidates its core even though tasks
 * still refer to it.
 */
#include "platform/foundation/URLSession.h"

#include <mutex>

#include "platform/foundation/URLSessionCore.h"

namespace platform {
namespace {

std::mutex sharedMutex;
// Never destroyed: completions of the process's session may still be due
// while the process exits, and must not meet a half-destroyed session.
std::shared_ptr<URLSession>& sharedSlot() {
  static auto* slot = new std::shared_ptr<URLSession>();
  return *slot;
}

}  // namespace

URLSession::URLSession(URLSessionConfiguration configuration)
    : core_(std::make_shared<URLSessionCore>(std::move(configuration))) {}

// Invalidation is what makes the pending completions run now, since each task also holds the core
// and may keep it alive past the session.
URLSession::~URLSession() { core_->invalidateAndCancel(); }

std::shared_ptr<URLSession> URLSession::shared() {
  std::lock_guard lock(sharedMutex);
  auto& slot = sharedSlot();
  // Made under the lock, so two first callers cannot each make one.
  if (!slot) slot = std::make_shared<URLSession>();
  return slot;
}

void URLSession::setShared(std::shared_ptr<URLSession> session) {
  std::shared_ptr<URLSession> previous;
  {
    std::lock_guard lock(sharedMutex);
    // Swapped under the lock, but the old session is released after the block. If this was its
    // last owner, its destructor joins the worker and waits on the callback queue, and shared()
    // callers would otherwise wait through that.
    previous = std::exchange(sharedSlot(), std::move(session));
  }
  // previous is released here, outside the lock.
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(const URLRequest& request,
                                                                    DataTaskCompletion completion) {
  // Registration files the task in the core by its identifier. On an invalidated session it
  // completes the task at once with cancelled.
  auto task = std::make_shared<URLSessionDataTask>(request, core_->nextTaskIdentifier(), core_, std::move(completion));
  core_->registerTask(task);
  return task;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithURL(const URL& url, DataTaskCompletion completion) {
  return dataTaskWithRequest(URLRequest(url), std::move(completion));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(const URLRequest& request,
                                                                            DownloadTaskCompletion completion) {
  auto task =
      std::make_shared<URLSessionDownloadTask>(request, core_->nextTaskIdentifier(), core_, std::move(completion));
  core_->registerTask(task);
  return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithURL(const URL& url,
                                                                        DownloadTaskCompletion completion) {
  return downloadTaskWithRequest(URLRequest(url), std::move(completion));
}

const URLSessionConfiguration& URLSession::configuration() const { return core_->configuration(); }

SerialQueue& URLSession::callbackQueue() const { return core_->callbackQueue(); }

}  // namespace platform
