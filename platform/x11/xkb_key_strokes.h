#pragma once

#include <X11/XKBlib.h>

#include <optional>
#include <vector>

namespace velmor::platform {

// A key to press while holding some modifier keys.
struct KeyStroke {
    KeyCode key = 0;
    // Pressed before `key` and released after it, in this order.
    std::vector<KeyCode> modifiers;
};

// The key that types `keysym`, or another keysym of the same character, on the keyboard
// `xkb` in its `state` (group and modifiers in effect), with the fewest Shift and
// level-shift keys to hold for it. Nothing when no key of the current group reaches it
// that way.
std::optional<KeyStroke> FindKeyStroke(XkbDescPtr xkb, KeySym keysym, const XkbStateRec& state);

// What `key` types in the state's group while the modifiers `mods` are in effect;
// NoSymbol for a key without symbols.
KeySym KeySymWith(XkbDescPtr xkb, KeyCode key, const XkbStateRec& state, unsigned mods);

}  // namespace velmor::platform
