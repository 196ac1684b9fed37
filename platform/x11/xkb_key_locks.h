#pragma once

#include <X11/XKBlib.h>

#include <optional>

#include "platform/key_locks.h"

namespace velmor::platform {

class XkbKeyboardMap;

// The real modifiers the layout's Num Lock key locks; 0 when it has none.
unsigned NumLockModifiers(XkbKeyboardMap& keyboard);

// Caps Lock and Num Lock as the server's keyboard has them locked now; nothing when the
// state cannot be read. Num Lock is the modifier the layout's Num Lock key locks.
std::optional<KeyLocks> ReadKeyLocks(Display* display, XkbKeyboardMap& keyboard);

// Locks or unlocks both as `locks` says, as their keys would, without pressing a key: a
// layout may have moved the lock keys elsewhere or given them other jobs.
void WriteKeyLocks(Display* display, XkbKeyboardMap& keyboard, KeyLocks locks);

}  // namespace velmor::platform
