#pragma once

// HTTP and HTTPS transfers on libcurl: data tasks deliver the body in
// memory, download tasks write it to a temporary file. Redirects are
// followed; a response's status is the final response's, and any status is
// a response, not an error. Only http and https URLs are fetched; TLS peers
// and host names are always verified. A transfer that receives no data for
// the idle timeout fails (60 s by default).
//
// One worker thread drives every transfer of a session; completions run on
// the session's serial callback queue, one at a time, in completion order.
// Destroying a session cancels what is in flight: every completion not yet
// run then runs with URLError::Code::cancelled before the destructor returns.
//
// Thread rules: every method from any thread. A session may also be
// released from inside one of its own completions; the outstanding
// completions then run after that one returns.

#include <memory>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/URLRequest.h"
#include "platform/foundation/URLSessionConfiguration.h"
#include "platform/foundation/URLSessionTask.h"

namespace platform {

class URLSession {
 public:
  explicit URLSession(URLSessionConfiguration configuration = {});
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  // The process's session (made on first use with the default
  // configuration). Tests may install another; the previous one is dropped
  // by the setter (and destroyed once no caller holds it).
  static std::shared_ptr<URLSession> shared();
  static void setShared(std::shared_ptr<URLSession> session);

  // New tasks are suspended: call resume() to start them.
  std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request, DataTaskCompletion completion);
  std::shared_ptr<URLSessionDataTask> dataTaskWithURL(const URL& url, DataTaskCompletion completion);
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request,
                                                                  DownloadTaskCompletion completion);
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithURL(const URL& url, DownloadTaskCompletion completion);

  const URLSessionConfiguration& configuration() const;
  // The serial queue on which completions run (tests may sync on it).
  SerialQueue& callbackQueue() const;

 private:
  std::shared_ptr<URLSessionCore> core_;
};

}  // namespace platform
