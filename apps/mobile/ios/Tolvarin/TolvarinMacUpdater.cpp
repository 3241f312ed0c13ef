#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"

#include <plist/plist.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Decodes one UTF-8 sequence at text[i]; answers its length (0 when the bytes
// are not well-formed UTF-8) and the code point.
size_t decodeUtf8(std::string_view text, size_t i, char32_t& codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

bool isValidUtf8(std::string_view text) {
  char32_t codePoint;
  for (size_t i = 0; i < text.size();) {
    const size_t length = decodeUtf8(text, i, codePoint);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Unicode's white space and line breaks (the Z categories, tab through
// carriage return, and NEL).
bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure helpers

std::optional<int64_t> TolvarinMacUpdater::parseBuildNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (!negative) {
      if (value > (INT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    } else {
      if (value < (INT64_MIN + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    }
  }
  return value;
}

std::string_view TolvarinMacUpdater::trimWhitespaceAndNewlines(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  char32_t codePoint;
  for (size_t i = 0; i < text.size();) {
    size_t length = decodeUtf8(text, i, codePoint);
    const bool keep = length == 0 || !isWhitespaceOrNewline(codePoint);
    if (length == 0) length = 1;  // a stray byte is kept as it is
    if (keep) {
      if (begin == text.size()) begin = i;
      end = i + length;
    }
    i += length;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string TolvarinMacUpdater::digestText(const unsigned char* digest, size_t size) {
  std::string text;
  text.reserve(size * 2);
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string TolvarinMacUpdater::shellQuote(std::string_view path) {
  std::string quoted = "'";
  for (const char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string TolvarinMacUpdater::swapScript(long pid, std::string_view applicationPath, std::string_view stagedPath,
                                           std::string_view stagingFolderPath, std::string_view openPath,
                                           bool relaunch) {
  const std::string app = shellQuote(applicationPath);
  const std::string backup = shellQuote(std::string(applicationPath) + ".old");
  const std::string staged = shellQuote(stagedPath);
  const std::string staging = shellQuote(stagingFolderPath);
  std::string script;
  script += "while kill -0 ";
  script += std::to_string(pid);
  script += " 2>/dev/null; do sleep 0.2; done; ";
  script += "rm -rf ";
  script += backup;
  script += "; mv ";
  script += app;
  script += " ";
  script += backup;
  script += " && mv ";
  script += staged;
  script += " ";
  script += app;
  script += " && rm -rf ";
  script += backup;
  script += " || { [ -d ";
  script += app;
  script += " ] || mv ";
  script += backup;
  script += " ";
  script += app;
  script += "; }; ";
  script += "rm -rf ";
  script += staging;
  script += "; ";
  if (relaunch) {
    // The bundled opener starts the bundle that stands at the application
    // path once the swap is over: the new build, or the old one restored.
    script += shellQuote(openPath);
    script += " ";
    script += app;
  }
  return script;
}

int32_t TolvarinMacUpdater::decodeWaitStatus(int status) {
  if ((status & 0x7f) != 0) return -1;
  return (status >> 8) & 0xff;
}

int32_t TolvarinMacUpdater::spawn(const std::string& path, const std::vector<std::string>& arguments, bool wait) {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  int32_t result = -1;
  bool ready = true;
  if (!wait && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) != 0) ready = false;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(strdup(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(strdup(argument.c_str()));
  for (char* copy : argv) {
    if (copy == nullptr) ready = false;
  }
  argv.push_back(nullptr);

  if (ready) {
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, &attributes, argv.data(), environ) == 0) {
      if (!wait) {
        result = 0;
      } else {
        int status = 0;
        pid_t waited;
        do {
          waited = waitpid(child, &status, 0);
        } while (waited == -1 && errno == EINTR);
        result = waited == child ? decodeWaitStatus(status) : -1;
      }
    }
  }

  for (char* copy : argv) std::free(copy);
  posix_spawnattr_destroy(&attributes);
  return result;
}

std::optional<int64_t> TolvarinMacUpdater::stagedVersion(const std::filesystem::path& bundle) {
  const auto bytes = readWholeFile(bundle / "Contents" / "Info.plist");
  if (!bytes || bytes->empty() || bytes->size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
  if (root == nullptr) return std::nullopt;
  std::optional<int64_t> version;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t value = plist_dict_get_item(root, "CFBundleVersion");
    if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(value, &length);
      if (text != nullptr) version = parseBuildNumber(std::string_view(text, length));
    }
  }
  plist_free(root);
  return version;
}
