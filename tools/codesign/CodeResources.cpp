#include "tools/codesign/CodeResources.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace tools {
namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

std::optional<std::string> stringOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string text(value);
  free(value);
  return text;
}

bool isHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<ResourceEntry> entryOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_DICT) return std::nullopt;
  ResourceEntry entry;
  if (plist_t link = plist_dict_get_item(node, "symlink")) {
    auto target = stringOf(link);
    if (!target || target->empty() || plist_dict_get_size(node) != 1) return std::nullopt;
    entry.isSymlink = true;
    entry.target = *target;
    return entry;
  }
  auto digest = stringOf(plist_dict_get_item(node, "sha256"));
  plist_t executable = plist_dict_get_item(node, "executable");
  if (!digest || !isHexDigest(*digest) || !executable || plist_get_node_type(executable) != PLIST_BOOLEAN ||
      plist_dict_get_size(node) != 2) {
    return std::nullopt;
  }
  uint8_t flag = 0;
  plist_get_bool_val(executable, &flag);
  entry.sha256 = *digest;
  entry.executable = flag != 0;
  return entry;
}

}  // namespace

std::string CodeResources::toXml() const {
  Plist files_(plist_new_dict());
  for (const auto& [path, entry] : files) {
    plist_t item = plist_new_dict();
    if (entry.isSymlink) {
      plist_dict_set_item(item, "symlink", plist_new_string(entry.target.c_str()));
    } else {
      plist_dict_set_item(item, "sha256", plist_new_string(entry.sha256.c_str()));
      plist_dict_set_item(item, "executable", plist_new_bool(entry.executable));
    }
    plist_dict_set_item(files_.get(), path.c_str(), item);
  }
  Plist root(plist_new_dict());
  plist_dict_set_item(root.get(), "identifier", plist_new_string(identifier.c_str()));
  plist_dict_set_item(root.get(), "files", files_.release());
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string text(xml ? xml : "", xml ? length : 0);
  plist_to_xml_free(xml);
  return text;
}

std::optional<CodeResources> CodeResources::fromXml(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t parsed = nullptr;
  plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  Plist root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT || plist_dict_get_size(root.get()) != 2) {
    return std::nullopt;
  }
  CodeResources resources;
  auto identifier = stringOf(plist_dict_get_item(root.get(), "identifier"));
  plist_t files = plist_dict_get_item(root.get(), "files");
  if (!identifier || !files || plist_get_node_type(files) != PLIST_DICT) return std::nullopt;
  resources.identifier = *identifier;

  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(files, &iter);
  bool ok = iter != nullptr;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    if (!ok) break;
    plist_dict_next_item(files, iter, &key, &value);
    if (!key) break;
    std::string path(key);
    free(key);
    auto entry = entryOf(value);
    if (!entry || path.empty()) {
      ok = false;
      break;
    }
    resources.files.emplace(std::move(path), std::move(*entry));
  }
  free(iter);
  if (!ok) return std::nullopt;
  return resources;
}

}  // namespace tools
