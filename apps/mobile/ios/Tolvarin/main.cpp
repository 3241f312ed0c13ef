#include <cstdlib>

#include "apps/mobile/ios/Tolvarin/AppDelegate.h"
#include "apps/mobile/ios/Tolvarin/ShellClasses.h"
#include "platform/media/DesktopMediaBridge.h"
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
  mediaBridge.reset();
  timeZoneWatch.reset();
  std::exit(status);
}
