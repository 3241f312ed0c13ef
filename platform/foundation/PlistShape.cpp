#include "platform/foundation/PlistShape.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

uint64_t readBigEndian(const unsigned char* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

// A binary property list: header, objects, offset table, 32-byte trailer.
class BinaryShape {
 public:
  BinaryShape(std::string_view bytes, const PlistShape::Limits& limits)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()), limits_(limits) {}

  bool fits() {
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (size_ < kHeader + kTrailer) return false;
    const unsigned char* trailer = data_ + size_ - kTrailer;
    offsetSize_ = trailer[6];
    referenceSize_ = trailer[7];
    const uint64_t objects = readBigEndian(trailer + 8, 8);
    const uint64_t root = readBigEndian(trailer + 16, 8);
    const uint64_t table = readBigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8) return false;
    // Every object takes at least a byte, and only reachable objects are
    // read, so a table larger than the limit is refused outright.
    if (objects == 0 || objects > limits_.maximumValues || objects > size_ || root >= objects) return false;
    end_ = size_ - kTrailer;
    if (table < kHeader || table > end_ || (end_ - table) / offsetSize_ < objects) return false;
    objectsEnd_ = static_cast<size_t>(table);
    table_ = data_ + table;
    objectCount_ = static_cast<size_t>(objects);
    state_.assign(objectCount_, State{});
    return visit(static_cast<size_t>(root), 1);
  }

 private:
  struct State {
    enum : uint8_t { Unseen, Open, Done } mark = Unseen;
    uint32_t height = 0;  // levels below and including this object
    uint64_t values = 0;  // values it expands to, itself included
  };

  // Where an object starts, its kind and count (the low nibble, or the
  // integer after the marker), and where its contents begin.
  struct Header {
    unsigned kind = 0;
    uint64_t count = 0;
    size_t contents = 0;
  };
  bool header(size_t object, Header& out) const {
    const uint64_t offset = readBigEndian(table_ + object * offsetSize_, offsetSize_);
    if (offset < 8 || offset >= objectsEnd_) return false;
    size_t at = static_cast<size_t>(offset);
    out.kind = data_[at] >> 4;
    out.count = data_[at] & 0x0F;
    ++at;
    const bool counted = out.kind == 0x4 || out.kind == 0x5 || out.kind == 0x6 || out.kind == 0xA ||
                         out.kind == 0xC || out.kind == 0xD;
    if (counted && out.count == 0x0F) {
      if (at >= end_ || (data_[at] >> 4) != 0x1) return false;
      const size_t width = size_t{1} << (data_[at] & 0x0F);
      ++at;
      if (width > 8 || end_ - at < width) return false;
      out.count = readBigEndian(data_ + at, width);
      at += width;
    }
    out.contents = at;
    return true;
  }

  // Whether a dictionary key holds a NUL character: the reader hands keys
  // on as C strings, so such a key would silently read as a shorter one.
  bool keyHoldsNul(size_t object) const {
    Header key;
    if (!header(object, key)) return true;
    const uint64_t unit = key.kind == 0x5 ? 1 : key.kind == 0x6 ? 2 : 0;
    if (unit == 0) return false;  // no text: the reader refuses it itself
    if (key.count > end_ || (end_ - key.contents) / unit < key.count) return true;
    for (uint64_t i = 0; i < key.count; ++i) {
      const unsigned char* at = data_ + key.contents + i * unit;
      if (at[0] == 0 && (unit == 1 || at[1] == 0)) return true;
    }
    return false;
  }

  // The references a container holds (dictionaries: keys, then values), or
  // false when its bytes are out of range.
  bool references(size_t object, std::vector<size_t>& out) const {
    Header container;
    if (!header(object, container)) return false;
    const unsigned kind = container.kind;
    const uint64_t count = container.count;
    const size_t at = container.contents;
    out.clear();
    if (kind != 0xA && kind != 0xC && kind != 0xD) return true;  // no container
    const uint64_t slots = kind == 0xD ? count * 2 : count;
    if (count > end_ || (end_ - at) / referenceSize_ < slots) return false;
    out.reserve(static_cast<size_t>(slots));
    for (uint64_t i = 0; i < slots; ++i) {
      const uint64_t reference = readBigEndian(data_ + at + i * referenceSize_, referenceSize_);
      if (reference >= objectCount_) return false;
      if (kind == 0xD && i < count && keyHoldsNul(static_cast<size_t>(reference))) return false;
      out.push_back(static_cast<size_t>(reference));
    }
    return true;
  }

  // Depth-first over the references; the recursion is bounded by the depth
  // limit, and every object is expanded once.
  bool visit(size_t object, size_t level) {
    if (level > limits_.maximumDepth) return false;
    State& state = state_[object];
    if (state.mark == State::Open) return false;  // a cycle
    if (state.mark == State::Done) return level - 1 + state.height <= limits_.maximumDepth && add(state.values);
    state.mark = State::Open;
    std::vector<size_t> children;
    if (!references(object, children)) return false;
    const uint64_t before = total_;
    if (!add(1)) return false;
    uint32_t height = 0;
    for (size_t child : children) {
      if (!visit(child, level + 1)) return false;
      height = std::max(height, state_[child].height);
    }
    State& done = state_[object];
    done.mark = State::Done;
    done.height = height + 1;
    done.values = total_ - before;
    return true;
  }

  bool add(uint64_t values) {
    if (values > limits_.maximumValues - total_) return false;
    total_ += values;
    return true;
  }

  const unsigned char* data_;
  size_t size_;
  PlistShape::Limits limits_;
  size_t offsetSize_ = 0, referenceSize_ = 0, objectCount_ = 0, objectsEnd_ = 0, end_ = 0;
  const unsigned char* table_ = nullptr;
  std::vector<State> state_;
  uint64_t total_ = 0;
};

bool xmlFits(std::string_view text, const PlistShape::Limits& limits) {
  // XML allows no NUL character; the reader would cut the text holding one.
  if (text.find('\0') != std::string_view::npos) return false;
  size_t values = 0, depth = 0;
  size_t at = 0;
  auto skipPast = [&](std::string_view end) {
    const size_t found = text.find(end, at);
    if (found == std::string_view::npos) return false;
    at = found + end.size();
    return true;
  };
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
      if (!skipPast("-->")) return false;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skipPast("]]>")) return false;
    } else if (rest.starts_with("<?")) {
      if (!skipPast("?>")) return false;
    } else if (rest.starts_with("<!")) {
      if (!skipPast(">")) return false;
    } else if (rest.starts_with("</")) {
      if (!skipPast(">")) return false;
      if (depth > 0) --depth;
    } else {
      // An element: its end is the first '>' outside quoted attribute values.
      char quote = 0;
      size_t end = at + 1;
      for (; end < text.size(); ++end) {
        const char c = text[end];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (end >= text.size()) return false;
      if (++values > limits.maximumValues) return false;
      if (text[end - 1] != '/' && ++depth > limits.maximumDepth) return false;
      at = end + 1;
    }
  }
  return true;
}

}  // namespace

bool PlistShape::fits(std::string_view bytes, const Limits& limits) {
  if (bytes.starts_with("bplist")) return bytes.starts_with("bplist00") && BinaryShape(bytes, limits).fits();
  return xmlFits(bytes, limits);
}

}  // namespace platform
