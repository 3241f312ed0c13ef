#include "platform/foundation/PlistValue.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PlistShape.h"

namespace platform {

namespace {

// Property lists this program reads are small; anything larger is refused
// rather than handed to the parser.
constexpr size_t kMaximumSize = 64u << 20;
// Deeper nesting than this is no property list this program reads.
constexpr int kMaximumDepth = 256;
// Nor are more values than this (the resource list of a bundle of a hundred
// thousand files holds about six hundred thousand).
constexpr size_t kMaximumValues = size_t{1} << 20;

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

std::optional<PlistValue> convert(plist_t node, int depth) {
  if (!node || depth > kMaximumDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PlistValue(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return PlistValue(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PlistValue(value);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return PlistValue(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return PlistValue(PlistValue::Data{std::string(bytes ? bytes : "", bytes ? length : 0)});
    }
    case PLIST_DATE: {
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return PlistValue(PlistValue::Date{seconds + microseconds / 1e6});
    }
    case PLIST_ARRAY: {
      PlistValue::Array items;
      uint32_t size = plist_array_get_size(node);
      items.reserve(size);
      for (uint32_t i = 0; i < size; ++i) {
        auto item = convert(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return PlistValue(std::move(items));
    }
    case PLIST_DICT: {
      PlistValue::Dictionary entries;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      if (!iterator) return std::nullopt;
      bool ok = true;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        if (!value) {
          std::free(key);
          break;
        }
        auto converted = convert(value, depth + 1);
        if (key && converted)
          entries.insert_or_assign(key, std::move(*converted));
        else
          ok = false;
        std::free(key);
        if (!ok) break;
      }
      std::free(iterator);
      if (!ok) return std::nullopt;
      return PlistValue(std::move(entries));
    }
    default:
      // Keys outside dictionaries and archiver UIDs carry no value here.
      return std::nullopt;
  }
}

}  // namespace

std::optional<PlistValue> PlistValue::fromBytes(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaximumSize) return std::nullopt;
  // Measured first: the parser would expand shared references and recurse
  // through nesting without bound. The XML measure counts the enclosing
  // <plist> element too, hence the small allowance.
  if (!PlistShape::fits(bytes, {kMaximumValues + 1, kMaximumDepth + 2})) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  std::unique_ptr<void, PlistDeleter> owned(root);
  return convert(root, 0);
}

std::optional<PlistValue> PlistValue::fromFile(const std::string& path) {
  // A plain manager: reading a property list is no file-system work that a
  // test's wrapper of the default manager should see.
  auto bytes = FileManager().contentsAtPath(path);
  if (!bytes) return std::nullopt;
  return fromBytes(*bytes);
}

std::optional<PlistValue::Dictionary> PlistValue::dictionaryFromFile(const std::string& path) {
  auto value = fromFile(path);
  if (!value || !value->dictionaryValue()) return std::nullopt;
  return std::move(*std::get_if<Dictionary>(&value->storage_));
}

std::optional<std::string> PlistValue::stringValue() const {
  if (auto* value = std::get_if<std::string>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<int64_t> PlistValue::integerValue() const {
  if (auto* value = std::get_if<int64_t>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<double> PlistValue::realValue() const {
  if (auto* value = std::get_if<double>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<bool> PlistValue::boolValue() const {
  if (auto* value = std::get_if<bool>(&storage_)) return *value;
  return std::nullopt;
}

}  // namespace platform
