#pragma once

#include <X11/XKBlib.h>

namespace velmor::platform {

// Gives the spare key `code` the one symbol `keysym` on two levels of the alphabetic
// key type, which Shift and Caps Lock both select: neither changes what it types, and
// applications do not turn it into a capital either, as they do on a key whose type
// leaves Caps Lock to them. False when the server refused the change.
bool MapLentKey(Display* display, KeyCode code, KeySym keysym);

}  // namespace velmor::platform
