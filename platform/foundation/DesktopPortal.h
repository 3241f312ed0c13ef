#pragma once

// Where the desktop's portals answer on the session bus, shared by everything
// that asks them for something (a file chooser, an idle inhibition).

namespace platform {

inline constexpr const char* kDesktopPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kDesktopPortalObject = "/org/freedesktop/portal/desktop";
// The interface of the request object a portal call answers through.
inline constexpr const char* kDesktopPortalRequestInterface = "org.freedesktop.portal.Request";

}  // namespace platform
