#pragma once

// How a URLSession fetches. The defaults are the shared session's: a
// transfer that receives no data for 60 seconds fails, redirects may lead to
// http or https, and TLS peers are verified against the system's trust store.
// At most a handful of transfers run to one host at a time (more wait their
// turn, and their idle timeout starts only with them), connections left idle
// are closed after a few seconds, and a data task holds a bounded body.
//
// Thread rules: a value type; any thread.

#include <cstdint>
#include <set>
#include <string>

namespace platform {

struct URLSessionConfiguration {
  // Idle timeout in seconds for every transfer (see URLRequest).
  double timeoutIntervalForRequest = 60.0;
  // Longest a whole transfer may take, in seconds (see URLRequest).
  double timeoutIntervalForResource = 7 * 24 * 3600.0;
  // Transfers that run at once to one scheme, host and port, and in all. A
  // task started beyond either waits until one of them has completed (its
  // completion has returned): this bounds the connections and the temporary
  // files open at a time, whatever a caller starts.
  int httpMaximumConnectionsPerHost = 6;
  int maximumConcurrentTransfers = 32;
  // Seconds after which a connection kept for reuse but left idle is closed.
  double connectionIdleTimeout = 5.0;
  // Body bytes a data task holds at most (after decoding) unless its request
  // says otherwise; past it the transfer ends with dataLengthExceedsMaximum.
  uint64_t maximumDataTaskBodyLength = 16 * 1024 * 1024;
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
