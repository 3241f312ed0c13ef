/*
 * Parses URL text into scheme, host, port, path, query and fragment. The scheme, the characters
 * and the escapes are checked here, and UTF-8 after the authority is percent-encoded. libcurl then
 * validates the result and supplies the host and port, while the path, query and fragment are cut
 * from the checked text itself. text_ keeps the whole text, and pathStart_ and rawPath_ locate the
 * path inside it so appendingPathComponent can splice in a new one. Paths stay percent-encoded in
 * storage, and only path() and lastPathComponent() decode them.
 */
#include "platform/foundation/URL.h"

#include <curl/curl.h>

#include <charconv>
#include <filesystem>
#include <memory>
#include <system_error>

namespace platform {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// This assumes isHex already accepted c; any other character gives a meaningless value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a
// valid one (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length;
  uint32_t value;
  if (lead < 0x80) return 1;
  // Starting at 0xC2 rules out the overlong two-byte leads 0xC0 and 0xC1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, which is below 0x800 and so is rejected as overlong. ED A0
  // 80 decodes to 0xD800, a surrogate, and is rejected too.
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
    return 0;
  return length;
}

const char kHexDigits[] = "0123456789ABCDEF";

// Escapes use upper-case hex digits, so byte 0xE9 becomes "%E9".
void appendEscaped(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Characters that stand for themselves in a path segment (RFC 3986 pchar
// without "%"), plus "/" when slashes separate components.
bool isPathCharacter(char c, bool keepSlash) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    case '/':
      return keepSlash;
    default:
      return false;
  }
}

// A "%" is not a path character, so "a%b" becomes "a%25b". This keeps a literal percent in a file
// name from being read as an escape.
std::string encodePath(std::string_view path, bool keepSlash) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (isPathCharacter(c, keepSlash))
      out += c;
    else
      appendEscaped(out, static_cast<unsigned char>(c));
  }
  return out;
}

std::optional<std::string> curlPart(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  // The string libcurl allocates is freed by the deleter once it has been copied.
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the "%". A malformed one such as "%G1" is copied as
    // written. Decoded bytes may be anything, including NUL.
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<URL> URL::fromString(std::string_view input) {
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then "://".
  size_t colon = input.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(input[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char c = input[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // Only URLs with an authority are accepted, so "mailto:a" fails here.
  if (input.substr(colon + 1, 2) != "//") return std::nullopt;
  size_t authorityStart = colon + 3;
  size_t authorityEnd = input.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = input.size();

  // Printable ASCII passes as is; valid UTF-8 after the authority is
  // percent-encoded; anything else (controls, spaces, broken UTF-8, a
  // malformed escape) means the text is no URL.
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size();) {
    auto byte = static_cast<unsigned char>(input[i]);
    if (byte >= 0x80) {
      size_t length = utf8SequenceLength(input, i);
      // Non-ASCII in the scheme or authority is refused. Because of this, every offset up to
      // authorityEnd is the same in input and in text, and the later search of text from
      // authorityStart relies on that.
      if (length == 0 || i < authorityEnd) return std::nullopt;
      for (size_t k = 0; k < length; ++k) appendEscaped(text, static_cast<unsigned char>(input[i + k]));
      i += length;
      continue;
    }
    if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
    // A "%" with fewer than two hex digits after it, as in "%4" at the end, makes the whole text
    // no URL.
    if (byte == '%' && (i + 2 >= input.size() || !isHex(input[i + 1]) || !isHex(input[i + 2]))) return std::nullopt;
    text += static_cast<char>(byte);
    ++i;
  }

  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  // Unknown schemes are accepted, and dot segments in the path are left as written.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    return std::nullopt;

  URL url;
  url.scheme_ = text.substr(0, colon);
  if (auto host = curlPart(handle.get(), CURLUPART_HOST)) {
    std::string& h = *host;
    // IPv6 brackets are stripped, so "[::1]" is stored as "::1".
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    url.host_ = h;
  }
  if (auto port = curlPart(handle.get(), CURLUPART_PORT)) {
    int value = 0;
    auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The port is kept only when its whole text parses as an int; otherwise port_ stays as
    // default-constructed.
    if (error == std::errc() && end == port->data() + port->size()) url.port_ = value;
  }

  // Components are cut from the text itself so that they stay as written
  // (libcurl would add a "/" to an empty path and lower-case the scheme).
  size_t pathStart = text.find_first_of("/?#", authorityStart);
  if (pathStart == std::string::npos) pathStart = text.size();
  size_t pathEnd = text.find_first_of("?#", pathStart);
  if (pathEnd == std::string::npos) pathEnd = text.size();
  url.pathStart_ = pathStart;
  url.rawPath_ = text.substr(pathStart, pathEnd - pathStart);
  // A query exists only when "?" comes before any "#".
  if (pathEnd < text.size() && text[pathEnd] == '?') {
    size_t queryEnd = text.find('#', pathEnd);
    if (queryEnd == std::string::npos) queryEnd = text.size();
    url.query_ = text.substr(pathEnd + 1, queryEnd - pathEnd - 1);
  }
  if (size_t hash = text.find('#', pathStart); hash != std::string::npos) url.fragment_ = text.substr(hash + 1);
  url.text_ = std::move(text);
  return url;
}

URL URL::fileURLWithPath(std::string_view path, bool isDirectory) {
  std::string absolute(path);
  // A relative path is joined to the working directory, or to "/" when that cannot be read. For
  // example, "a.txt" in /home/u becomes "/home/u/a.txt".
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    std::string base = ec ? std::string("/") : cwd.string();
    if (base.empty() || base.back() != '/') base += '/';
    absolute = base + absolute;
  }
  if (isDirectory && absolute.back() != '/') absolute += '/';
  URL url;
  url.scheme_ = "file";
  // Slashes stay as separators and everything else outside the path characters is escaped, so a
  // space becomes "%20".
  url.rawPath_ = encodePath(absolute, true);
  url.text_ = "file://" + url.rawPath_;
  url.pathStart_ = 7;
  return url;
}

std::string URL::path() const {
  std::string_view raw = rawPath_;
  while (raw.size() > 1 && raw.back() == '/') raw.remove_suffix(1);
  return percentDecode(raw);
}

std::string URL::lastPathComponent() const {
  if (rawPath_.empty()) return "";
  std::string_view raw = rawPath_;
  while (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  // A path made only of slashes yields "/" as its last component.
  if (raw.empty()) return "/";
  size_t slash = raw.rfind('/');
  // For "/a/b%20c/", the segment is "b%20c", which decodes to "b c".
  std::string_view segment = slash == std::string_view::npos ? raw : raw.substr(slash + 1);
  return percentDecode(segment);
}

bool URL::isFileURL() const {
  // The scheme is compared without regard to case, so "FILE" also counts as a file URL.
  if (scheme_.size() != 4) return false;
  static const char kFile[] = "file";
  for (size_t i = 0; i < 4; ++i) {
    char c = scheme_[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFile[i]) return false;
  }
  return true;
}

URL URL::appendingPathComponent(std::string_view name) const {
  std::string newPath = rawPath_;
  if (newPath.empty() || newPath.back() != '/') newPath += '/';
  // The slash is kept while encoding, so a name such as "x/y" adds two components.
  newPath += encodePath(name, true);
  URL url = *this;
  std::string suffix = text_.substr(pathStart_ + rawPath_.size());
  url.text_ = text_.substr(0, pathStart_) + newPath + suffix;
  url.rawPath_ = std::move(newPath);
  return url;
}

}  // namespace platform
