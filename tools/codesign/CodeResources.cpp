/*
 * Converts the resource list to and from XML property lists: toXml builds a libplist tree and
 * serializes it, while fromXml parses through PlistValue and rebuilds the map. fromXml refuses any
 * shape but the exact two-key top dictionary and the two entry forms. It sets a generic problem
 * first and hands the same string to textOf and entryOf, which narrow it only when a NUL is found;
 * it is cleared only on success.
 */
#include "tools/codesign/CodeResources.h"

#include <plist/plist.h>

#include <memory>

#include "platform/foundation/PlistValue.h"

namespace tools {
namespace {

struct PlistDeleter {
  // plist_t is a void pointer, hence the void element type of the unique_ptr below.
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

bool isHexDigest(const std::string& text) {
  // A SHA-256 digest in hex is exactly 64 characters, and upper-case letters are refused.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A text value read with its length. One holding a NUL character is refused
// (and said so): names and identifiers are compared and printed as C strings
// further on, where everything from the NUL would silently vanish.
std::optional<std::string> textOf(const platform::PlistValue* value, std::string& problem) {
  // A missing member gives no text and leaves problem unchanged.
  if (!value) return std::nullopt;
  auto text = value->stringValue();
  if (text && text->find('\0') != std::string::npos) {
    problem = "a text holds a NUL character";
    return std::nullopt;
  }
  return text;
}

const platform::PlistValue* member(const platform::PlistValue::Dictionary& dictionary, const char* key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

std::optional<ResourceEntry> entryOf(const platform::PlistValue& value, std::string& problem) {
  const auto* fields = value.dictionaryValue();
  if (!fields) return std::nullopt;
  ResourceEntry entry;
  if (const auto* link = member(*fields, "symlink")) {
    auto target = textOf(link, problem);
    // A symlink entry must hold only a non-empty "symlink" text; any extra key refuses it.
    if (!target || target->empty() || fields->size() != 1) return std::nullopt;
    entry.isSymlink = true;
    entry.target = *target;
    return entry;
  }
  auto digest = textOf(member(*fields, "sha256"), problem);
  const auto* executable = member(*fields, "executable");
  auto flag = executable ? executable->boolValue() : std::nullopt;
  // A file entry needs exactly two keys: a 64-digit lower-case hex sha256 and a boolean
  // executable.
  if (!digest || !isHexDigest(*digest) || !flag || fields->size() != 2) return std::nullopt;
  entry.sha256 = *digest;
  entry.executable = *flag;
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
    // plist_dict_set_item takes ownership of the item, so only the two dictionaries need a Plist
    // holder.
    plist_dict_set_item(files_.get(), path.c_str(), item);
  }
  Plist root(plist_new_dict());
  plist_dict_set_item(root.get(), "identifier", plist_new_string(identifier.c_str()));
  // release hands the files dictionary to root, which then frees it with everything else.
  plist_dict_set_item(root.get(), "files", files_.release());
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  // A failed serialization leaves xml null and yields empty text.
  std::string text(xml ? xml : "", xml ? length : 0);
  plist_to_xml_free(xml);
  return text;
}

std::optional<CodeResources> CodeResources::fromXml(std::string_view bytes) {
  std::string problem;
  return fromXml(bytes, problem);
}

std::optional<CodeResources> CodeResources::fromXml(std::string_view bytes, std::string& problem) {
  problem = "it is not the expected property list";
  // XML only; the reader would take a binary list as well. It bounds what the
  // list may hold, and reads every text with its length.
  if (bytes.starts_with("bplist")) return std::nullopt;
  // Checked on the raw bytes before parsing, so no NUL can reach a value unnoticed.
  if (bytes.find('\0') != std::string_view::npos) {
    problem = "it holds a NUL character";
    return std::nullopt;
  }
  auto root = platform::PlistValue::fromBytes(bytes);
  const auto* top = root ? root->dictionaryValue() : nullptr;
  // An extra or missing top-level key refuses the list.
  if (!top || top->size() != 2) return std::nullopt;
  CodeResources resources;
  auto identifier = textOf(member(*top, "identifier"), problem);
  const auto* files = member(*top, "files");
  if (!identifier || !files || !files->dictionaryValue()) return std::nullopt;
  resources.identifier = *identifier;
  for (const auto& [path, value] : *files->dictionaryValue()) {
    if (path.find('\0') != std::string::npos) {
      problem = "a file name holds a NUL character";
      return std::nullopt;
    }
    auto entry = entryOf(value, problem);
    // An empty file name or any one bad entry refuses the whole list.
    if (!entry || path.empty()) return std::nullopt;
    resources.files.emplace(path, std::move(*entry));
  }
  // On refusal problem keeps the generic message unless a NUL was the cause.
  problem.clear();
  return resources;
}

}  // namespace tools
