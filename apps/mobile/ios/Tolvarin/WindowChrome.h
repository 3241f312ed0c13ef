#pragma once

// The window chrome every window scene gets: a hidden title, no toolbar and
// a minimum size of 760 by 560 points (no maximum).
//
// Thread rules: main thread (it runs from observers on the main queue).

#include "platform/foundation/Notification.h"

// Gives the scene that is the notification's object the chrome, each part
// on its own: a scene without a title bar skips the title and the toolbar,
// one without size restrictions the minimum size. Anything that is not a
// window scene, or no object, is left alone. Nothing is remembered between
// calls.
void applyWindowChrome(const platform::Notification& notification);
