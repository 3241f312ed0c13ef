#pragma once

// The process's application main loop. On the calling (main) thread it:
// turns SIGINT and SIGTERM into a normal termination; picks the window
// backend (SDL windows when DISPLAY is set, headless when it is not); makes
// the Application and its delegate from the delegate's runtime class name
// (ClassRegistry); runs the launch; connects one window
// scene with the configuration of the main bundle's Info.plist (a scene
// without a delegate when it declares none); then runs the main queue until
// the application terminates, and answers 0.
//
// principalClassName: none or empty for the platform's own Application (the
// only class this platform offers). An unknown delegate class name, an
// Info.plist (Contents/Info.plist of the main bundle) that is missing or
// cannot be read, a scene delegate class it names that is not registered,
// and a display that SDL cannot open windows on are fatal errors: a message
// on standard error, and the answer 1, before anything is launched.

#include <optional>
#include <string>

namespace platform {

int ApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                    const std::optional<std::string>& delegateClassName);

}  // namespace platform
