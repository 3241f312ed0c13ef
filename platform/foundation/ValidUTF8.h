#pragma once

// Text made fit for protocols that carry only valid UTF-8 (D-Bus strings,
// portal options): every sequence that is not valid UTF-8 becomes U+FFFD.
// A lone UTF-16 surrogate, which script text keeps encoded as three bytes
// on purpose, becomes one U+FFFD; any other malformed sequence becomes one
// U+FFFD for each maximal part of a sequence, as Unicode recommends. Valid
// text comes back unchanged. Any thread.

#include <string>
#include <string_view>

namespace platform {

std::string validUTF8(std::string_view text);

}  // namespace platform
