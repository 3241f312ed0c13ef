#pragma once

// A bundle: a folder with an information property list and resources.
//
// Two layouts are understood. An application bundle ("Tolvarin.app") has
// Contents/Info.plist and its resources under Contents/Resources; a flat
// resource bundle ("TolvarinChime.bundle") has no Contents folder (or one
// holding only its signature), and its Info.plist (optional) and resources
// lie directly inside it.
//
// The main bundle is the folder two levels above the executable's folder
// (<bundle>/Contents/Linux/<executable>), found through /proc/self/exe; tests
// install another with setMainBundle.
//
// The information property list (XML or binary) is read once, when the bundle
// is made; a missing, unreadable or malformed one gives an empty dictionary.
//
// Thread rules: a Bundle is immutable once made; every method may be called
// from any thread, and mainBundle()/setMainBundle() are thread-safe.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/PlistValue.h"
#include "platform/foundation/URL.h"

namespace platform {

class Bundle {
 public:
  // The application's bundle.
  static std::shared_ptr<Bundle> mainBundle();
  // Replaces the main bundle (null: find it from the executable again).
  static void setMainBundle(std::shared_ptr<Bundle> bundle);
  // The bundle that holds the code of a class. All our code is linked into
  // the one executable, so that is always the main bundle.
  template <typename Class>
  static std::shared_ptr<Bundle> bundleForClass() {
    return mainBundle();
  }
  // The bundle at a folder; null when nothing or no folder is there.
  static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);
  // The bundle at a file URL; null for other URLs or no folder.
  static std::shared_ptr<Bundle> bundleWithURL(const URL& url);

  const std::string& bundlePath() const { return path_; }
  // The bundle's folder as a file URL (with a trailing "/").
  URL bundleURL() const;
  // The folder resources are looked up in.
  const std::string& resourcePath() const { return resourcePath_; }

  const PlistValue::Dictionary& infoDictionary() const { return info_; }
  // The value under key in the information property list, with its type.
  std::optional<PlistValue> objectForInfoDictionaryKey(const std::string& key) const;
  // CFBundleIdentifier when it is a string.
  std::optional<std::string> bundleIdentifier() const;

  // The URL of the resource "<name>.<extension>" (just "<name>" when the
  // extension is empty) in the resources folder, or in subdirectory of it;
  // none when nothing is there. A name, extension or subdirectory that would
  // leave the resources folder (holding "/" where not allowed, or "..")
  // finds nothing.
  std::optional<URL> URLForResource(const std::string& name, const std::string& extension,
                                    const std::string& subdirectory = "") const;
  // The resource bundle "<name>.bundle" inside this bundle, opened; null when
  // there is none.
  std::shared_ptr<Bundle> resourceBundle(const std::string& name) const;

  // Made by bundleWithPath; public for std::make_shared.
  Bundle(std::string path, std::string resourcePath, PlistValue::Dictionary info);

 private:
  std::string path_;
  std::string resourcePath_;
  PlistValue::Dictionary info_;
};

}  // namespace platform
