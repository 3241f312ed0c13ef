#pragma once

// Asks a top-level window on an X display to close, as a window manager
// does when its close button is pressed (a WM_DELETE_WINDOW client message).
// Kept apart from the tests: Xlib's macros clash with GoogleTest's names.

#include <string>

bool requestX11WindowClose(const std::string& display, unsigned long window);
