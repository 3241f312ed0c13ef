#pragma once

// An absolute URL: an immutable value made from text or from a file path.
//
// Parsing (fromString) accepts only absolute URLs of the form
// scheme://authority[path][?query][#fragment] that libcurl's URL parser
// accepts as well; text that gives no URL (empty, relative, spaces or control
// characters, malformed percent escapes, bytes that are not UTF-8, a bad port)
// answers none. Non-ASCII UTF-8 in the path, query or fragment is kept
// percent-encoded. The text is otherwise kept as written: the scheme keeps its
// case and dot segments are not removed, so absoluteString() gives back what
// was parsed and equality compares that text.
//
// Thread rules: a value type without shared state; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
 public:
  // The URL the text spells, or none.
  static std::optional<URL> fromString(std::string_view text);
  // A "file" URL for a file-system path. A relative path is taken from the
  // current folder. isDirectory gives the URL a trailing "/".
  static URL fileURLWithPath(std::string_view path, bool isDirectory = false);

  // The scheme exactly as written (case kept), without the ":".
  const std::string& scheme() const { return scheme_; }
  // The host without IPv6 brackets; empty when there is none (file URLs).
  const std::string& host() const { return host_; }
  // The port when the text gives one.
  std::optional<int> port() const { return port_; }
  // The path, percent-decoded, without a trailing "/" (except a root path
  // "/"); empty when the URL has no path.
  std::string path() const;
  // The path as written, still percent-encoded ("" when there is none).
  const std::string& percentEncodedPath() const { return rawPath_; }
  // The query as written without "?"; none when the text has no "?".
  const std::optional<std::string>& query() const { return query_; }
  // The fragment as written without "#"; none when the text has no "#".
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The whole URL text.
  const std::string& absoluteString() const { return text_; }

  // The last segment of the path, percent-decoded, a trailing "/" ignored;
  // "/" for a root path; "" for an empty path. A percent-encoded "/" inside
  // the segment stays in the answer as "/".
  std::string lastPathComponent() const;
  // True for the "file" scheme (any case).
  bool isFileURL() const;
  // This URL with name appended to its path as one more component
  // (characters that cannot stand in a path are percent-encoded; a "/" in
  // name separates components). Query and fragment are kept.
  URL appendingPathComponent(std::string_view name) const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  URL() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string rawPath_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  size_t pathStart_ = 0;
};

// Decodes %XX escapes into bytes; a "%" not followed by two hex digits is
// kept as it is.
std::string percentDecode(std::string_view text);

}  // namespace platform
