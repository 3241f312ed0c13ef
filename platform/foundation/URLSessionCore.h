#pragma once

// The machinery behind a URLSession: one worker thread that drives every
// transfer with a libcurl multi handle, the registry of tasks whose
// completion has not run yet, and the serial queue completions run on.
// Each registered task is completed exactly once: by its transfer's end, by
// cancel(), or by invalidateAndCancel().
//
// Started tasks wait in a queue per scheme, host and port until the
// configuration's limits let them begin; a begun task keeps its place until
// its completion has returned (a download's temporary file stays open until
// then). Once nothing has run for connectionIdleTimeout, the connections kept
// for reuse are closed. The first session of a process removes, from the
// temporary folder, downloads that crashed processes left behind.
//
// Thread rules: start(), cancel() and registerTask() from any thread (they
// hand the work to the worker); invalidateAndCancel() from any thread but
// the worker and the callback queue. Transfers live on the worker only.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
    enum class Kind { start, cancel, released } kind;
    std::shared_ptr<URLSessionTask> task;
    std::string hostKey;  // released: whose place is free again
  };
  // What other threads hand the worker. Shared with the completions, which
  // give their place back after they have returned, even from a session
  // that is going away.
  struct Inbox {
    std::mutex mutex;
    std::deque<Command> commands;
    CURLM* multi = nullptr;
    bool stopping = false;
    // Queues a command and wakes the worker; false once stopping.
    bool post(Command command);
  };

  void run();
  // Begins the waiting tasks that the limits allow.
  void admit();
  // Makes the transfer; false when the task completed at once instead.
  bool begin(const std::shared_ptr<URLSessionTask>& task);
  CURLM* makeMulti() const;
  // Closes the connections kept for reuse once nothing has run for a while.
  void closeIdleConnections(long& waitMs);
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

  const std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();

  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<URLSessionTask>> live_;
  uint64_t lastIdentifier_ = 0;
  bool stopping_ = false;
  bool invalidated_ = false;

  // Worker only.
  std::map<uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::map<std::string, std::deque<std::shared_ptr<URLSessionTask>>> waiting_;
  std::map<std::string, int> placesTaken_;  // begun, completion not yet returned
  int placesTakenInAll_ = 0;
  std::chrono::steady_clock::time_point quietSince_;
  bool connectionsKept_ = false;

  std::thread worker_;
};

}  // namespace platform
