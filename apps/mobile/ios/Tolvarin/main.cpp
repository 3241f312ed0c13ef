#include <cstdlib>

#include "apps/mobile/ios/Tolvarin/AppDelegate.h"
#include "apps/mobile/ios/Tolvarin/ShellClasses.h"
#include "platform/ui/ApplicationMain.h"
#include "platform/widgets/TimeZoneWatch.h"

int main(int argc, char** argv) {
  registerShellClasses();
  // Tells observers (the widgets module) when the system time zone changes;
  // none when /etc cannot be watched.
  auto timeZoneWatch = platform::TimeZoneWatch::start();
  int status = platform::ApplicationMain(argc, argv, std::nullopt, AppDelegate::className);
  timeZoneWatch.reset();
  std::exit(status);
}
