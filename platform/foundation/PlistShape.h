#pragma once

// Measures a property list before it is parsed: how many values it holds once
// read and how deeply they nest, without building anything. The parser makes
// one value for every reference of a binary property list, so a few hundred
// bytes whose containers refer to the same container again and again expand
// to billions of values; and it frees what it built recursively, so a deeply
// nested list ends the process however small it is. Both are caught here,
// in time linear in the input, before the parser sees the bytes.
//
// Binary lists ("bplist00") are measured through their object table, with
// every reference followed once (a cycle fails); any other bytes are measured
// as XML, counting elements and their nesting (comments, processing
// instructions and CDATA sections do not count).
//
// Text the parser would silently cut short is refused as well: a NUL byte
// anywhere in XML (where XML allows none) and a dictionary key of a binary
// list holding a NUL (keys are handed on as C strings). Text values keep
// their length and may hold one.
//
// Thread rules: stateless; any thread.

#include <cstddef>
#include <string_view>

namespace platform {

class PlistShape {
 public:
  struct Limits {
    size_t maximumValues = 0;  // values once read, the root included
    size_t maximumDepth = 0;   // nested values, the root being one
  };

  // Whether the bytes stay within the limits. False as well when a binary
  // list's structure cannot be followed (offsets or references out of range,
  // a reference cycle) or an XML comment or section is left open (the parser
  // would refuse those bytes anyway), and for the NUL characters above.
  static bool fits(std::string_view bytes, const Limits& limits);
};

}  // namespace platform
