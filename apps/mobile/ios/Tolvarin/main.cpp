#include <cstdlib>

#include "apps/mobile/ios/Tolvarin/AppDelegate.h"
#include "apps/mobile/ios/Tolvarin/ShellClasses.h"
#include "platform/ui/ApplicationMain.h"

int main(int argc, char** argv) {
  registerShellClasses();
  std::exit(platform::ApplicationMain(argc, argv, std::nullopt, AppDelegate::className));
}
