// A code requirement given to codesign -R.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/codesign/CodeRequirement.h"

// Parses the bytes as requirement text. Only a requirement that parses is checked against one
// fixed signing description, and the answer is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto requirement = tools::CodeRequirement::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (requirement) (void)requirement->isSatisfiedBy({true, "com.tolvarin.mac", {"TEAM"}});
  return 0;
}
