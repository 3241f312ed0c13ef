/*
 * Keeps weak pointers to decoded buffers, keyed by path, modification time, size, rate and
 * channels. A file is decoded again only when no live buffer matches.
 */
#include "platform/audio/AudioBufferCache.h"

#include <sys/stat.h>

namespace platform {

AudioBufferCache& AudioBufferCache::shared() {
  static AudioBufferCache cache;
  return cache;
}

AudioDecoder::Result AudioBufferCache::buffer(const std::string& path, int sampleRate, int channels) {
  struct stat st {};
  // A path that cannot be stat'ed, or is not a regular file, bypasses the cache.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return AudioDecoder::decode(path, sampleRate, channels);  // answers why
  }
  Key key{path, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, sampleRate, channels};
  std::lock_guard lock(mutex_);
  // Expired entries are swept on every lookup, so the map holds only entries whose buffers are
  // still alive.
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.expired() ? entries_.erase(it) : std::next(it);
  }
  if (auto it = entries_.find(key); it != entries_.end()) {
    if (auto live = it->second.lock()) return live;
  }
  auto result = AudioDecoder::decode(path, sampleRate, channels);
  // Only a successful decode is cached; an error is decoded again on the next request.
  if (auto* decoded = std::get_if<std::shared_ptr<const AudioBuffer>>(&result)) entries_[key] = *decoded;
  return result;
}

size_t AudioBufferCache::liveCount() {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (auto& [key, entry] : entries_) count += entry.expired() ? 0 : 1;
  return count;
}

}  // namespace platform
