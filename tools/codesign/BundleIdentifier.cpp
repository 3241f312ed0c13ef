#include "tools/codesign/BundleIdentifier.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace tools {

std::string BundleIdentifier::of(const std::filesystem::path& bundle) {
  std::ifstream in(bundle / "Contents/Info.plist", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string identifier;
  if (!bytes.empty() && bytes.size() < std::numeric_limits<uint32_t>::max()) {
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root && plist_get_node_type(root) == PLIST_DICT) {
      plist_t value = plist_dict_get_item(root, "CFBundleIdentifier");
      if (value && plist_get_node_type(value) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(value, &text);
        if (text) identifier = text;
        free(text);
      }
    }
    if (root) plist_free(root);
  }
  if (identifier.empty()) {
    std::filesystem::path name = bundle.lexically_normal();
    if (name.filename().empty()) name = name.parent_path();
    identifier = name.stem().string();
  }
  return identifier;
}

}  // namespace tools
