#pragma once

// One transfer of a URLSession, made suspended by the session. resume()
// starts it; its completion then runs exactly once on the session's callback
// queue: with the result, with URLError::Code::cancelled after cancel(), or
// when the session is destroyed first. A task is identified by its object:
// holders compare the std::shared_ptr they kept with the one they are given.
//
// Thread rules: every method from any thread. resume() and cancel() do not
// wait for the transfer; they are no-ops once the task has completed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/CompletionHandler.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLError.h"
#include "platform/foundation/URLRequest.h"
#include "platform/foundation/URLResponse.h"

namespace platform {

class URLSessionCore;

class URLSessionTask : public Object, public std::enable_shared_from_this<URLSessionTask> {
 public:
  enum class State : long { running = 0, suspended = 1, canceling = 2, completed = 3 };
  enum class Kind { data, download };

  void resume();
  void cancel();
  State state() const { return state_.load(std::memory_order_acquire); }
  const URLRequest& originalRequest() const { return request_; }
  uint64_t taskIdentifier() const { return identifier_; }
  Kind kind() const { return kind_; }

 protected:
  URLSessionTask(Kind kind, URLRequest request, uint64_t identifier, std::weak_ptr<URLSessionCore> core)
      : kind_(kind), request_(std::move(request)), identifier_(identifier), core_(std::move(core)) {}

 private:
  friend class URLSessionCore;

  const Kind kind_;
  const URLRequest request_;
  const uint64_t identifier_;
  const std::weak_ptr<URLSessionCore> core_;
  std::atomic<State> state_{State::suspended};
};

// Body bytes (or none), response (or none), error (or none).
using DataTaskCompletion =
    CompletionHandler<void(std::optional<std::string>, std::shared_ptr<URLResponse>, std::optional<URLError>)>;
// The temporary file's URL (or none), response (or none), error (or none).
// The file is deleted when the completion returns unless it was moved away.
using DownloadTaskCompletion =
    CompletionHandler<void(std::optional<URL>, std::shared_ptr<URLResponse>, std::optional<URLError>)>;

class URLSessionDataTask final : public URLSessionTask {
 public:
  URLSessionDataTask(URLRequest request, uint64_t identifier, std::weak_ptr<URLSessionCore> core,
                     DataTaskCompletion completion)
      : URLSessionTask(Kind::data, std::move(request), identifier, std::move(core)),
        completion_(std::move(completion)) {}

 private:
  friend class URLSessionCore;
  DataTaskCompletion completion_;
};

class URLSessionDownloadTask final : public URLSessionTask {
 public:
  URLSessionDownloadTask(URLRequest request, uint64_t identifier, std::weak_ptr<URLSessionCore> core,
                         DownloadTaskCompletion completion)
      : URLSessionTask(Kind::download, std::move(request), identifier, std::move(core)),
        completion_(std::move(completion)) {}

 private:
  friend class URLSessionCore;
  DownloadTaskCompletion completion_;
};

}  // namespace platform
