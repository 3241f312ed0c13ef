#pragma once

// The process's remote commands: play, pause and play/pause toggle, each a
// RemoteCommand that lives as long as the center.
//
// Thread rules: any thread.

#include <memory>

#include "platform/media/RemoteCommand.h"

namespace platform {

class RemoteCommandCenter {
 public:
  RemoteCommandCenter() = default;
  RemoteCommandCenter(const RemoteCommandCenter&) = delete;
  RemoteCommandCenter& operator=(const RemoteCommandCenter&) = delete;

  // The process's center. Tests may install another with setSharedCommandCenter.
  static RemoteCommandCenter& sharedCommandCenter();
  static void setSharedCommandCenter(std::shared_ptr<RemoteCommandCenter> center);

  RemoteCommand& playCommand() { return play_; }
  RemoteCommand& pauseCommand() { return pause_; }
  RemoteCommand& togglePlayPauseCommand() { return toggle_; }

 private:
  RemoteCommand play_;
  RemoteCommand pause_;
  RemoteCommand toggle_;
};

}  // namespace platform
