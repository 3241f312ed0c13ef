#pragma once

// Decoded buffers shared by everything that plays the same file in the same
// device format, so two players on one file hold one copy. Entries are weak:
// a buffer lives as long as a player or a system sound uses it. A file that
// changes on disk (other modification time or size) is decoded afresh.
//
// Thread rules: any thread. Decoding happens under the cache's lock, so two
// threads asking for one file decode it once.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/audio/AudioDecoder.h"

namespace platform {

class AudioBufferCache {
 public:
  static AudioBufferCache& shared();

  AudioDecoder::Result buffer(const std::string& path, int sampleRate, int channels);
  // Live entries (for tests).
  size_t liveCount();

 private:
  using Key =
      std::tuple<std::string, int64_t, int64_t, int64_t, int, int>;  // path, mtime s, mtime ns, size, rate, channels
  std::mutex mutex_;
  std::map<Key, std::weak_ptr<const AudioBuffer>> entries_;
};

}  // namespace platform
