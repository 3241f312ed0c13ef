/*
 * Reads code-signing entitlements from JSON text and finds the application's module provider
 * through the class registry, falling back to a base provider with empty lists.
 */
#include "host/modules/ModuleProvider.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/ClassRegistry.h"

namespace host {

CodeSigningEntitlements CodeSigningEntitlements::fromJSON(const std::string& text) {
  CodeSigningEntitlements record;
  // Parsing without exceptions gives a discarded value on malformed text, which is not an object,
  // so bad text answers an empty record.
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return record;
  auto it = json.find("appGroups");
  if (it == json.end() || !it->is_array()) return record;
  std::vector<std::string> groups;
  for (const auto& element : *it) {
    if (!element.is_string()) return record;
    groups.push_back(element.get<std::string>());
  }
  record.appGroups = std::move(groups);
  return record;
}

std::shared_ptr<ModuleProvider> ModuleProvider::lookup() {
  auto object = platform::ClassRegistry::shared().make(kModuleProviderClassName);
  if (auto provider = std::dynamic_pointer_cast<ModuleProvider>(object)) return provider;
  return std::make_shared<ModuleProvider>();
}

}  // namespace host
