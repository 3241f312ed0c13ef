#pragma once

// The machinery behind a URLSession: one worker thread that drives every
// transfer with a libcurl multi handle, the registry of tasks whose
// completion has not run yet, and the serial queue completions run on.
// Each registered task is completed exactly once: by its transfer's end, by
// cancel(), or by invalidateAndCancel().
//
// Thread rules: start(), cancel() and registerTask() from any thread (they
// hand the work to the worker); invalidateAndCancel() from any thread but
// the worker and the callback queue. Transfers live on the worker only.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/URLSessionConfiguration.h"
#include "platform/foundation/URLSessionTask.h"

namespace platform {

class URLSessionCore {
 public:
  explicit URLSessionCore(URLSessionConfiguration configuration);
  ~URLSessionCore();
  URLSessionCore(const URLSessionCore&) = delete;
  URLSessionCore& operator=(const URLSessionCore&) = delete;

  uint64_t nextTaskIdentifier();
  // Every task is registered once, when it is made.
  void registerTask(const std::shared_ptr<URLSessionTask>& task);
  void start(const std::shared_ptr<URLSessionTask>& task);
  void cancel(const std::shared_ptr<URLSessionTask>& task);
  // Stops the worker, completes every outstanding task as cancelled and
  // waits until those completions have run. Idempotent.
  void invalidateAndCancel();

  const URLSessionConfiguration& configuration() const { return configuration_; }
  SerialQueue& callbackQueue() const { return *callbackQueue_; }

 private:
  struct Transfer;
  struct Command {
    enum class Kind { start, cancel } kind;
    std::shared_ptr<URLSessionTask> task;
  };

  void run();
  void begin(const std::shared_ptr<URLSessionTask>& task);
  void cancelOnWorker(const std::shared_ptr<URLSessionTask>& task);
  void collectFinished();
  void failIdleTransfers(long& waitMs);
  // Detaches the transfer from curl and completes its task.
  void end(Transfer* transfer, CURLcode result, std::optional<URLError> error = std::nullopt);
  // Completes a task that has no transfer (never started, refused, cancelled).
  void completeWithError(const std::shared_ptr<URLSessionTask>& task, URLError error);
  // Takes the task out of the registry; false when it was already completed.
  bool unregister(const std::shared_ptr<URLSessionTask>& task);

  const URLSessionConfiguration configuration_;
  std::unique_ptr<SerialQueue> callbackQueue_;
  std::vector<X509*> extraAuthorities_;
  std::string redirectProtocols_;
  CURLM* multi_ = nullptr;

  std::mutex mutex_;
  std::deque<Command> commands_;
  std::map<uint64_t, std::shared_ptr<URLSessionTask>> live_;
  uint64_t lastIdentifier_ = 0;
  bool stopping_ = false;
  bool invalidated_ = false;

  // Worker only.
  std::map<uint64_t, std::unique_ptr<Transfer>> transfers_;

  std::thread worker_;
};

}  // namespace platform
