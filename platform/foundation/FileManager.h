#pragma once

// File-system operations with the platform's semantics, every failure
// answered as a return value (false or none), never thrown or logged.
//
// - Where things live: the user caches directory is $XDG_CACHE_HOME when that
//   is an absolute path, else $HOME/.cache when $HOME is absolute, else there
//   is none. The container of an app group is
//   <XDG data home>/group-containers/<identifier>, created with mode 0700;
//   there is none for an identifier that is empty, ".", ".." or holds "/".
//   The XDG data home is $XDG_DATA_HOME when absolute, else
//   $HOME/.local/share when $HOME is absolute.
// - Paths are byte strings; one that is empty or holds a NUL byte names
//   nothing, and every operation on it fails.
// - Operations are virtual so that a test can wrap the manager (count calls,
//   inject failures). The URL forms are conveniences that take a file URL's
//   path and call the path forms; a subclass that overrides a path form adds
//   `using FileManager::name;` to keep the URL form visible.
//
// Thread rules: an instance keeps no mutable state; every method may be called
// from any thread. defaultManager()/setDefaultManager() are thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/MappedFile.h"
#include "platform/foundation/URL.h"

namespace platform {

enum class SearchPathDirectory { caches = 13 };
enum class SearchPathDomainMask : unsigned { user = 1 };

class FileManager {
 public:
  // Reads an environment variable; none when it is unset.
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  // A manager that reads the process environment on every lookup.
  FileManager();
  // A manager that reads the given environment (tests use this to point the
  // caches directory and the data home at temporary folders).
  explicit FileManager(Environment environment);
  virtual ~FileManager() = default;

  // The process's manager. Tests may install another with setDefaultManager;
  // null restores a plain one.
  static std::shared_ptr<FileManager> defaultManager();
  static void setDefaultManager(std::shared_ptr<FileManager> manager);

  // The folders of a kind in a domain: for the caches directory in the user
  // domain, the user caches directory (as a folder URL) when there is one;
  // an empty list otherwise.
  virtual std::vector<URL> URLsForDirectory(SearchPathDirectory directory, SearchPathDomainMask domains);
  // The container folder of an app group, created (mode 0700, missing parents
  // with default modes) when absent; none for an identifier that names no
  // folder, when there is no data home, or when it cannot be created.
  virtual std::optional<URL> containerURLForSecurityApplicationGroupIdentifier(const std::string& identifier);

  // Creates a folder. With intermediates, missing parents are made too and an
  // existing folder (or a link to one) counts as success; without, the parent
  // must exist and nothing may be at path. mode defaults to 0777 less the
  // umask. Fails when a file (or anything not a folder) is in the way.
  virtual bool createDirectory(const std::string& path, bool withIntermediates,
                               std::optional<mode_t> mode = std::nullopt);
  // True when something exists at path, following links: a file, a folder, or
  // a link to either (a dangling link answers false). isDirectory, when
  // given, is set to whether it is a folder.
  virtual bool fileExists(const std::string& path, bool* isDirectory = nullptr);
  // True when the current user may write the item at path.
  virtual bool isWritableFile(const std::string& path);
  // Removes the item at path with everything in it. A link is removed itself,
  // never followed, also deep inside a folder; folders its owner may not
  // write are opened up first. A few descriptors are held whatever the depth
  // (see TreeRemover). Fails when nothing is there; on failure part of a
  // folder may already be gone.
  virtual bool removeItem(const std::string& path);
  // Moves an item. Fails when anything (a dangling link included) is at
  // destination. Across file systems the item is copied (folders, files and
  // links, keeping links as links and keeping modes) under a temporary name
  // beside destination, put in place in one step, and then the source is
  // removed; a failed copy leaves nothing behind. A file is flushed to disk
  // before it takes its new name, either way.
  virtual bool moveItem(const std::string& source, const std::string& destination);
  // Puts the item at replacement in place of whatever is at original (a
  // file, a link or a folder, or nothing), so that original never stands
  // empty: a file is flushed to disk first, then takes original's name in
  // one rename; a folder on either side is exchanged with the other item in
  // one step and the old one removed (where the file system cannot exchange,
  // the old item is removed first). Across file systems a complete copy is
  // made beside original under a hidden temporary name and renamed over it,
  // and then replacement is removed. On failure original is untouched.
  virtual bool replaceItem(const std::string& original, const std::string& replacement);
  // The whole content of a regular file (following links); none otherwise.
  virtual std::optional<std::string> contentsAtPath(const std::string& path);
  // The whole file mapped into memory; none when it cannot be.
  virtual std::optional<MappedFile> mappedContentsAtPath(const std::string& path);
  // Writes bytes to path atomically: a new file in the same folder is
  // written, flushed to disk and renamed over path, so readers see the old
  // content or the new, never a part. mode defaults to 0666 less the umask.
  // Fails (leaving no temporary file) when the folder is missing or
  // unwritable or a folder stands at path.
  virtual bool writeAtomically(const std::string& path, std::string_view bytes,
                               std::optional<mode_t> mode = std::nullopt);
  // The same as writeAtomically.
  bool createFile(const std::string& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt) {
    return writeAtomically(path, bytes, mode);
  }
  // The folder for temporary files: $TMPDIR when it is an absolute path to
  // an existing folder, else the system's "/tmp". Without a trailing slash.
  virtual std::string temporaryDirectory();
  // Bytes an unprivileged writer may still put on the file system that holds
  // path (or would hold it: the nearest existing folder above decides);
  // none when it cannot be told.
  virtual std::optional<uint64_t> availableCapacity(const std::string& path);
  // The names in a folder (without "." and ".."), sorted; none when path is
  // not a readable folder.
  virtual std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path);

  // URL forms: fail (false or none) for a URL that is not a file URL.
  bool createDirectory(const URL& url, bool withIntermediates, std::optional<mode_t> mode = std::nullopt);
  bool fileExists(const URL& url, bool* isDirectory = nullptr);
  bool removeItem(const URL& url);
  bool moveItem(const URL& source, const URL& destination);
  bool replaceItem(const URL& original, const URL& replacement);
  std::optional<std::string> contentsAtPath(const URL& url);
  bool writeAtomically(const URL& url, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);

  // The user caches directory as a path; none when there is none.
  std::optional<std::string> userCachesDirectory();

 private:
  std::optional<std::string> absoluteVariable(const std::string& name) const;
  std::optional<std::string> dataHome() const;

  Environment environment_;
};

}  // namespace platform
