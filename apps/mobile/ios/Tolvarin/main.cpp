#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "apps/mobile/ios/Tolvarin/AppDelegate.h"
#include "apps/mobile/ios/Tolvarin/ShellClasses.h"
#include "host/script/ScriptThread.h"
#include "platform/audio/AudioEngine.h"
#include "platform/media/DesktopMediaBridge.h"
#include "platform/photos/ItemProvider.h"
#include "platform/photos/PickerBackend.h"
#include "platform/ui/ApplicationMain.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/widgets/TimeZoneWatch.h"

int main(int argc, char** argv) {
  // Before any thread starts (the media bridge's bus thread below), so that
  // every thread leaves SIGINT and SIGTERM to the application's watcher and
  // they end the application normally.
  platform::TerminationSignals::blockInCallingThread();
  registerShellClasses();
  // Tells observers (the widgets module) when the system time zone changes;
  // none when /etc cannot be watched.
  auto timeZoneWatch = platform::TimeZoneWatch::start();
  // Shows a playing sound among the desktop's media players and keeps the
  // desktop awake while one plays; none without a session bus.
  auto mediaBridge = platform::DesktopMediaBridge::start();
  int status = platform::ApplicationMain(argc, argv, std::nullopt, AppDelegate::className);

  if (host::ScriptThread::anyLetGo()) {
    // A script the engine could not end still runs on its thread and may
    // still reach process-wide objects (through module calls): none of them
    // is taken from under it, and the process ends without static
    // destructors. Its bus connections close with it (the desktop's portal
    // then closes an open chooser by itself).
    std::fflush(nullptr);
    _exit(status);
  }

  // Process-wide work ends here, while everything it may touch still
  // exists: nothing is left for static destructors to post, join or send.
  // The photo chooser's open dialogs are closed and its bus work ends; the
  // audio device stops; the bridge leaves the bus.
  platform::PickerBackend::endShared();
  platform::AudioEngine::setShared(nullptr);
  mediaBridge.reset();
  timeZoneWatch.reset();
  // A picture still being read was told to stop when its module went; it
  // is given a moment to leave the image library. If it has not, the
  // process ends without running library and static destructors under that
  // thread (temporary files are still removed).
  if (!platform::ItemProvider::settleSharedLoads(std::chrono::milliseconds(300))) {
    std::fflush(nullptr);
    std::quick_exit(status);
  }
  std::exit(status);
}
