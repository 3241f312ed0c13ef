#pragma once

// Names of the notifications the application posts on the default
// notification center, on the main thread. Scene notifications carry the
// scene as their object; application notifications carry the Application.

#include <string>

namespace platform {

inline const std::string SceneWillConnectNotification = "SceneWillConnectNotification";
inline const std::string SceneDidActivateNotification = "SceneDidActivateNotification";

inline const std::string ApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
inline const std::string ApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
inline const std::string ApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
inline const std::string ApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
inline const std::string ApplicationWillTerminateNotification = "ApplicationWillTerminateNotification";

}  // namespace platform
