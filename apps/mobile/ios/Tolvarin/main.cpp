#include <cstdlib>

#include "apps/mobile/ios/Tolvarin/AppDelegate.h"
#include "apps/mobile/ios/Tolvarin/ShellClasses.h"
#include "platform/media/DesktopMediaBridge.h"
#include "platform/ui/ApplicationMain.h"
#include "platform/widgets/TimeZoneWatch.h"

int main(int argc, char** argv) {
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
