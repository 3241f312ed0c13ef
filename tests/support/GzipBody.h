#pragma once

#include <cstddef>
#include <string>

// A gzip body that inflates to `size` copies of `fill`: a few kilobytes that
// decode to as much as a test asks (a "gzip bomb" for bounded readers).
//
// Thread rule: any thread.

namespace testing_support {

std::string gzipOfRepeated(char fill, size_t size);

}  // namespace testing_support
