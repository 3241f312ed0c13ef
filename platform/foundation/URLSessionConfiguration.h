#pragma once

// How a URLSession fetches. The defaults are the shared session's: a
// transfer that receives no data for 60 seconds fails, redirects may lead to
// http or https, and TLS peers are verified against the system's trust store.
//
// Thread rules: a value type; any thread.

#include <set>
#include <string>

namespace platform {

struct URLSessionConfiguration {
  // Idle timeout in seconds for every transfer (see URLRequest).
  double timeoutIntervalForRequest = 60.0;
  // Longest wait for a connection (TCP and TLS handshake), in seconds.
  double connectTimeout = 60.0;
  // Schemes a redirect may lead to (lower case; only "http" and "https" are
  // ever fetched). {"https"} keeps a redirect from downgrading to http; an
  // empty set refuses every redirect.
  std::set<std::string> allowedRedirectSchemes{"http", "https"};
  // A PEM file of extra certificate authorities trusted beside the system's
  // (tests use it for their own CA); empty for none. Verification of the
  // peer and its host name is never turned off.
  std::string additionalCAFile;
  // Label of the serial queue on which completions run.
  std::string callbackQueueLabel = "URLSession callbacks";
};

}  // namespace platform
