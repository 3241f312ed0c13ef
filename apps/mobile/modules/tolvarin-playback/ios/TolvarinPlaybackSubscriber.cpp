/*
 * Answers only the did-finish-launching callback, and there sets the shared audio session's
 * category to playback with default mode and no options, ignoring the result.
 */
#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinPlaybackSubscriber.h"

#include "platform/audio/AudioSession.h"

bool TolvarinPlaybackSubscriber::handles(host::AppDelegateCallback callback) const {
  return callback == host::AppDelegateCallback::didFinishLaunching;
}

bool TolvarinPlaybackSubscriber::didFinishLaunching(const host::ApplicationRef&, const host::LaunchOptions&) {
  auto& session = platform::AudioSession::sharedInstance();
  (void)session.setCategory(platform::AudioSession::categoryPlayback, platform::AudioSession::modeDefault, 0);
  return true;
}
