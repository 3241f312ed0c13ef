/*
 * Locates an application bundle on disk and serves its Info.plist values and resource files.
 * bundleWithPath chooses between a Contents/Resources layout and a flat folder. mainBundle derives
 * its root from the running executable, set once under a mutex and replaceable with setMainBundle.
 * Resource lookups check that each name part is a plain path component, then check that the file
 * exists.
 */
#include "platform/foundation/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace platform {

namespace {

std::mutex& mainMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Bundle>& mainSlot() {
  static std::shared_ptr<Bundle> slot;
  return slot;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  // A path with an embedded NUL would be cut short by c_str(), so it is rejected before stat runs.
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

bool existsAt(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string parentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are stripped first: "a/b/" gives "a", "name" gives ".", and "/x" gives "/".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A path component that stays where it is put.
bool isPlainComponent(const std::string& text) {
  // Empty text, ".", "..", or any slash or NUL is rejected, so a component cannot climb out of or
  // jump past its folder.
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
         text.find('\0') == std::string::npos;
}

std::optional<std::string> executablePath() {
  std::string buffer(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink does not terminate the buffer, and a result that fills the whole buffer may have been
  // cut off, so it is rejected.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

}  // namespace

Bundle::Bundle(std::string path, std::string resourcePath, PlistValue::Dictionary info)
    : path_(std::move(path)), resourcePath_(std::move(resourcePath)), info_(std::move(info)) {}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  std::lock_guard lock(mainMutex());
  auto& slot = mainSlot();
  if (!slot) {
    std::string root = "/";
    // Three levels up: /opt/App/Contents/MacOS/app gives /opt/App.
    if (auto executable = executablePath()) root = parentOf(parentOf(parentOf(*executable)));
    slot = bundleWithPath(root);
    // The folder above a running executable exists; this is only reached
    // when /proc is unavailable.
    if (!slot) slot = std::make_shared<Bundle>(root, root, PlistValue::Dictionary{});
  }
  return slot;
}

void Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) {
  std::lock_guard lock(mainMutex());
  mainSlot() = std::move(bundle);
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& input) {
  if (!isDirectory(input)) return nullptr;
  std::string path = input;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // When the path is "/", this avoids producing "//Contents".
  std::string contents = path == "/" ? "/Contents" : path + "/Contents";
  // Signing gives every nested bundle a Contents/_CodeSignature, flat ones
  // too: only a Contents folder with an Info.plist or a Resources folder
  // makes the application layout.
  const bool applicationLayout = isDirectory(contents) && (existsAt(contents + "/Info.plist") ||
                                                          isDirectory(contents + "/Resources"));
  // In the application layout, Info.plist comes from Contents and resources from
  // Contents/Resources; otherwise both come from the folder itself.
  std::string base = applicationLayout ? contents : path;
  std::string resources = base == path ? path : contents + "/Resources";
  PlistValue::Dictionary info;
  // A missing or unreadable Info.plist leaves the dictionary empty; the bundle is still returned.
  if (auto dictionary = PlistValue::dictionaryFromFile(base + "/Info.plist")) info = std::move(*dictionary);
  // The stored path has its trailing slashes removed.
  return std::make_shared<Bundle>(std::move(path), std::move(resources), std::move(info));
}

std::shared_ptr<Bundle> Bundle::bundleWithURL(const URL& url) {
  // Only file URLs can name a bundle; any other URL answers null.
  if (!url.isFileURL()) return nullptr;
  return bundleWithPath(url.path());
}

URL Bundle::bundleURL() const { return URL::fileURLWithPath(path_, true); }

std::optional<PlistValue> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
  return value ? value->stringValue() : std::nullopt;
}

std::optional<URL> Bundle::URLForResource(const std::string& name, const std::string& extension,
                                          const std::string& subdirectory) const {
  // An empty extension means the name is used as given, with no dot added.
  std::string file = extension.empty() ? name : name + "." + extension;
  if (!isPlainComponent(name) || !isPlainComponent(file) || extension.find('/') != std::string::npos)
    return std::nullopt;
  std::string folder = resourcePath_;
  if (!subdirectory.empty()) {
    // A subdirectory may have several components, none of them "." or "..".
    size_t start = 0;
    // Each part between slashes is checked: "a/b" passes, while "a//b", "/a" and "a/" fail on
    // their empty part.
    while (start <= subdirectory.size()) {
      size_t slash = subdirectory.find('/', start);
      std::string part = subdirectory.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (!isPlainComponent(part)) return std::nullopt;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    folder += "/" + subdirectory;
  }
  std::string path = folder + "/" + file;
  // Only existing files are answered, and a directory gets a directory URL.
  if (!existsAt(path)) return std::nullopt;
  return URL::fileURLWithPath(path, isDirectory(path));
}

std::shared_ptr<Bundle> Bundle::resourceBundle(const std::string& name) const {
  // Looks for name.bundle at the top of this bundle's resources folder.
  auto url = URLForResource(name, "bundle");
  if (!url) return nullptr;
  return bundleWithURL(*url);
}

}  // namespace platform
