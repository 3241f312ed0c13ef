// The resource list of a signed bundle (Contents/_CodeSignature/CodeResources).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/codesign/CodeResources.h"

// problem is given for the parser to fill and is not read here. Only a list that parses is written
// back with toXml, so serialisation runs on every accepted input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem;
  const auto resources =
      tools::CodeResources::fromXml(std::string_view(reinterpret_cast<const char*>(data), size), problem);
  if (resources) (void)resources->toXml();
  return 0;
}
