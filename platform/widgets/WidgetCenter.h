#pragma once

// Widget timelines. On this platform no home-screen widgets exist, so a
// reload request is only signalled: it is counted, and every reload listener
// (a future widget host, or a test) hears it.
//
// Thread rules: every method may be called from any thread. Listeners run on
// the requesting thread, outside any lock; a listener may add or remove
// listeners itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class WidgetCenter {
 public:
  using ReloadListener = std::function<void()>;

  static WidgetCenter& shared();

  // Asks for the timelines of all of the application's widgets to be
  // reloaded.
  void reloadAllTimelines();

  // How many reloads were requested since the process started.
  uint64_t reloadCount() const;
  // Adds a listener; answers an identifier for removeReloadListener.
  uint64_t addReloadListener(ReloadListener listener);
  void removeReloadListener(uint64_t identifier);

 private:
  mutable std::mutex mutex_;
  uint64_t reloads_ = 0;
  uint64_t nextIdentifier_ = 1;
  std::map<uint64_t, std::shared_ptr<ReloadListener>> listeners_;
};

}  // namespace platform
