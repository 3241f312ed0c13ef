/*
 * Reads the first window-scene configuration declared by an Info.plist, either from a file or from
 * a dictionary already parsed. The file overload parses the file and then hands the result to the
 * dictionary overload. A missing level along the manifest path gives none rather than an error.
 */
#include "platform/ui/SceneManifest.h"

#include "platform/foundation/PlistValue.h"

namespace platform {

namespace {
// The dictionary under key, when there is one.
const PlistValue::Dictionary* dictionaryAt(const PlistValue::Dictionary* dictionary, const char* key) {
  if (!dictionary) return nullptr;
  auto found = dictionary->find(key);
  return found == dictionary->end() ? nullptr : found->second.dictionaryValue();
}

std::optional<std::string> stringAt(const PlistValue::Dictionary& dictionary, const char* key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? std::nullopt : found->second.stringValue();
}
}  // namespace

std::optional<SceneConfiguration> SceneManifest::windowSceneConfiguration(const std::string& infoPlistPath) {
  const auto root = PlistValue::dictionaryFromFile(infoPlistPath);
  if (!root) return std::nullopt;
  return windowSceneConfiguration(*root);
}

std::optional<SceneConfiguration> SceneManifest::windowSceneConfiguration(const PlistValue::Dictionary& root) {
  // dictionaryAt passes a null dictionary through, so a missing manifest and missing
  // configurations both end here as none.
  const auto* configurations = dictionaryAt(dictionaryAt(&root, "UIApplicationSceneManifest"), "UISceneConfigurations");
  if (!configurations) return std::nullopt;
  auto roles = configurations->find(WindowSceneSessionRoleApplication);
  const auto* list = roles == configurations->end() ? nullptr : roles->second.arrayValue();
  // Only the application role's array is read, and only its first entry; an empty array counts as
  // declaring nothing.
  if (!list || list->empty()) return std::nullopt;
  const auto* first = list->front().dictionaryValue();
  if (!first) return std::nullopt;
  SceneConfiguration configuration;
  // A missing name or delegate class name becomes an empty string, and the role keeps its default.
  configuration.name = stringAt(*first, "UISceneConfigurationName").value_or("");
  configuration.delegateClassName = stringAt(*first, "UISceneDelegateClassName").value_or("");
  return configuration;
}

}  // namespace platform
