#pragma once

// The app-delegate subscriber of the sounds module: at launch it puts the
// shared audio session into the playback category (default mode, no
// options). It handles no other callback.
//
// Thread rules: the module host calls it on the main thread.

#include "host/modules/AppDelegateSubscriber.h"

class TolvarinPlaybackSubscriber final : public host::AppDelegateSubscriber {
 public:
  TolvarinPlaybackSubscriber() = default;

  bool handles(host::AppDelegateCallback callback) const override;
  // A category that cannot be set is dropped. Always answers true.
  bool didFinishLaunching(const host::ApplicationRef& application, const host::LaunchOptions& options) override;
};
