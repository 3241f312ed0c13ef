#pragma once

// What a data or download task fetches: a URL with the GET method, a cache
// policy and a timeout. The session keeps no local cache, so every policy
// loads from the network; the policy is kept for callers that state it.
//
// timeoutInterval is an idle timeout in seconds: a transfer that receives
// no data for that long fails with URLError::Code::timedOut. The session's
// own timeoutIntervalForRequest applies as well; the shorter one wins.
//
// Further limits, each unset by default (the session's own then apply):
// timeoutIntervalForResource bounds the whole transfer in seconds; a low-speed
// limit fails a transfer that moves fewer than lowSpeedLimit bytes a second
// for lowSpeedTime seconds in a row (both end with URLError::Code::timedOut);
// maximumBodyLength bounds the body bytes (after content decoding) a data
// task holds or a download writes, and a transfer that passes it ends with
// URLError::Code::dataLengthExceedsMaximum.
//
// Thread rules: a value type; any thread.

#include <cstdint>
#include <optional>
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

  // A value that is not a positive number means the session's.
  double timeoutIntervalForResource() const { return timeoutIntervalForResource_; }
  void setTimeoutIntervalForResource(double seconds) { timeoutIntervalForResource_ = seconds; }
  // bytesPerSecond or seconds not positive: no low-speed limit.
  void setLowSpeedLimit(long bytesPerSecond, long seconds) {
    lowSpeedLimit_ = bytesPerSecond;
    lowSpeedTime_ = seconds;
  }
  long lowSpeedLimit() const { return lowSpeedLimit_; }
  long lowSpeedTime() const { return lowSpeedTime_; }
  std::optional<uint64_t> maximumBodyLength() const { return maximumBodyLength_; }
  void setMaximumBodyLength(std::optional<uint64_t> bytes) { maximumBodyLength_ = bytes; }

 private:
  URL url_;
  std::string method_ = "GET";
  CachePolicy cachePolicy_;
  double timeoutInterval_;
  double timeoutIntervalForResource_ = 0;
  long lowSpeedLimit_ = 0;
  long lowSpeedTime_ = 0;
  std::optional<uint64_t> maximumBodyLength_;
};

}  // namespace platform
