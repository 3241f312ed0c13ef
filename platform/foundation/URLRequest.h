#pragma once

// What a data or download task fetches: a URL with the GET method, a cache
// policy and a timeout. The session keeps no local cache, so every policy
// loads from the network; the policy is kept for callers that state it.
//
// timeoutInterval is an idle timeout in seconds: a transfer that receives
// no data for that long fails with URLError::Code::timedOut. The session's
// own timeoutIntervalForRequest applies as well; the shorter one wins.
//
// Thread rules: a value type; any thread.

#include <string>

#include "platform/foundation/URL.h"

namespace platform {

class URLRequest {
 public:
  enum class CachePolicy : unsigned long {
    useProtocolCachePolicy = 0,
    reloadIgnoringLocalCacheData = 1,
  };
  static constexpr double kDefaultTimeoutInterval = 60.0;

  explicit URLRequest(URL url, CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy,
                      double timeoutInterval = kDefaultTimeoutInterval)
      : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

  const URL& url() const { return url_; }
  // Always "GET": the only method the program sends.
  const std::string& httpMethod() const { return method_; }
  CachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }
  double timeoutInterval() const { return timeoutInterval_; }
  // A value that is not a positive number means the default (60 s).
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

 private:
  URL url_;
  std::string method_ = "GET";
  CachePolicy cachePolicy_;
  double timeoutInterval_;
};

}  // namespace platform
