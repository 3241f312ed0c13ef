#pragma once

// The process's now-playing information: one dictionary (or none), replaced
// whole by every set and cleared by setting none. Listeners hear every set,
// in order, with the new value; the desktop's media player
// (MediaPlayerService) listens here.
//
// Thread rules: every method may be called from any thread. Listeners run
// synchronously on the setting thread, outside the center's lock, so a
// listener may read the center or remove itself, but must not set it. A
// listener removed while a set is under way may still hear that one set.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/NowPlayingInfo.h"

namespace platform {

class NowPlayingInfoCenter {
 public:
  using Listener = std::function<void(const std::optional<NowPlayingInfo>&)>;
  class Subscription;
  using Token = std::shared_ptr<Subscription>;

  NowPlayingInfoCenter() = default;

  // The process's center. Tests may install another with setDefaultCenter.
  static NowPlayingInfoCenter& defaultCenter();
  static void setDefaultCenter(std::shared_ptr<NowPlayingInfoCenter> center);

  // Replaces the whole information; none clears it.
  void setNowPlayingInfo(std::optional<NowPlayingInfo> info);
  std::optional<NowPlayingInfo> nowPlayingInfo() const;

  // The listener stays until removeListener is called with its token.
  Token addListener(Listener listener);
  void removeListener(const Token& token);

 private:
  mutable std::mutex mutex_;
  std::optional<NowPlayingInfo> info_;
  std::vector<Token> listeners_;
  // Serialises whole sets so listeners hear them in the order they were made.
  std::mutex setMutex_;
};

class NowPlayingInfoCenter::Subscription {
 private:
  friend class NowPlayingInfoCenter;
  Listener listener_;
};

}  // namespace platform
