#include "platform/ui/SceneManifest.h"

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace platform {

namespace {
using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;

std::optional<std::string> stringAt(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (!value) return std::nullopt;
  return std::string(value, length);
}

plist_t child(plist_t dict, const char* key, plist_type type) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  plist_t node = plist_dict_get_item(dict, key);
  return node && plist_get_node_type(node) == type ? node : nullptr;
}
}  // namespace

std::optional<SceneConfiguration> SceneManifest::windowSceneConfiguration(const std::string& infoPlistPath) {
  std::ifstream in(infoPlistPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() > (64u << 20)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  PlistPtr owner(root, plist_free);
  plist_t manifest = child(root, "UIApplicationSceneManifest", PLIST_DICT);
  plist_t configurations = child(manifest, "UISceneConfigurations", PLIST_DICT);
  plist_t list = child(configurations, WindowSceneSessionRoleApplication.c_str(), PLIST_ARRAY);
  if (!list || plist_array_get_size(list) == 0) return std::nullopt;
  plist_t first = plist_array_get_item(list, 0);
  if (!first || plist_get_node_type(first) != PLIST_DICT) return std::nullopt;
  SceneConfiguration configuration;
  configuration.name = stringAt(first, "UISceneConfigurationName").value_or("");
  configuration.delegateClassName = stringAt(first, "UISceneDelegateClassName").value_or("");
  return configuration;
}

}  // namespace platform
