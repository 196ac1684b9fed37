#pragma once

#include <string_view>

namespace velmor::platform {

// Whether the desktop repeats the key at `keyName` (its XKB key name) for as long as it
// is held: every key but the modifiers and the locks, as X's keymaps have it. X repeats
// only the last key pressed, and only while that key stays down.
bool RepeatsWhileHeld(std::string_view keyName);

}  // namespace velmor::platform
