#pragma once

// The metadata of a response: the URL it came from (after redirects).
// HTTP and HTTPS answers are HTTPURLResponse; holders tell them apart with
// std::dynamic_pointer_cast, as callers that accept only HTTP do.
//
// Thread rules: immutable once made; any thread.

#include "platform/foundation/Object.h"
#include "platform/foundation/URL.h"

namespace platform {

class URLResponse : public Object {
 public:
  explicit URLResponse(URL url) : url_(std::move(url)) {}

  const URL& url() const { return url_; }

 private:
  URL url_;
};

}  // namespace platform
