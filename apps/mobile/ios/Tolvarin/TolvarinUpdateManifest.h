#pragma once

// The update manifest ("mac-latest.json") as the feed serves it: a JSON object
// of which three keys are read, all others and their order being ignored.
//   "build"   a JSON number with a whole value within the signed 64-bit range
//             (42 and 42.0 alike; 42.5, strings, even of digits, are refused)
//   "url"     a JSON string holding an absolute URL whose scheme is exactly
//             "https"
//   "sha256"  a JSON string, the archive's digest as hexadecimal text, kept
//             exactly as written (the comparison lower-cases it later)
//
// Parsing answers none only when the body is no JSON object or "build" is
// unusable: the updater compares the build with the running one before it
// looks at the rest, so the archive URL and the digest are answered
// separately, each none when unusable.
//
// Threads: any; an instance is a plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"

class TolvarinUpdateManifest {
 public:
  // The manifest in a response body; none unless the body is JSON whose top
  // level is an object with a usable "build".
  static std::optional<TolvarinUpdateManifest> parse(std::string_view body);

  // The offered build number.
  int64_t build() const { return build_; }
  // Where the update archive is downloaded from; none when "url" is missing,
  // no string, no URL, or not an https URL.
  const std::optional<platform::URL>& archiveURL() const { return archiveURL_; }
  // The "sha256" text as written; none when it is missing or no string.
  const std::optional<std::string>& sha256() const { return sha256_; }

 private:
  explicit TolvarinUpdateManifest(int64_t build) : build_(build) {}

  int64_t build_;
  std::optional<platform::URL> archiveURL_;
  std::optional<std::string> sha256_;
};
