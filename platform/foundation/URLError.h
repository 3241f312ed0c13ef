#pragma once

// Why a transfer failed, in band: a code and a readable message. A response
// with any HTTP status (404, 500, ...) is not an error; these are failures
// to get a response at all, or to get all of it.
//
// Thread rules: a value type; any thread.

#include <string>

namespace platform {

struct URLError {
  enum class Code : long {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,  // a scheme other than http/https, also reached by a redirect
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    httpTooManyRedirects = -1007,
    badServerResponse = -1011,
    dataLengthExceedsMaximum = -1103,  // the body passed the request's or session's maximum
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
    cannotCreateFile = -3000,
    cannotWriteToFile = -3003,
  };

  Code code = Code::unknown;
  std::string message;
};

}  // namespace platform
