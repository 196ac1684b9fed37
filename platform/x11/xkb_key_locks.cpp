/*
 * Reads and sets the server's Caps Lock and Num Lock locks through XKB. Caps Lock is always the
 * LockMask modifier, but Num Lock's modifier comes from the layout. Both directions therefore
 * first collect the modifiers mapped to keys whose first symbol is Num_Lock.
 */
#include "platform/x11/xkb_key_locks.h"

#include <X11/keysym.h>

#include "platform/x11/xkb_keyboard_map.h"

namespace velmor::platform {

unsigned NumLockModifiers(XkbKeyboardMap& keyboard) {
    const XkbDescPtr xkb = keyboard.Current();
    if (xkb == nullptr || xkb->map == nullptr || xkb->map->modmap == nullptr) {
        return 0;
    }
    unsigned mask = 0;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const auto key = static_cast<KeyCode>(code);
        // Only the first level of the first group is looked at.
        if (XkbKeyNumGroups(xkb, key) > 0 && XkbKeySymEntry(xkb, key, 0, 0) == XK_Num_Lock) {
            mask |= xkb->map->modmap[code];
        }
    }
    return mask;
}

std::optional<KeyLocks> ReadKeyLocks(Display* display, XkbKeyboardMap& keyboard) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
        return std::nullopt;
    }
    const unsigned numLock = NumLockModifiers(keyboard);
    // Num Lock counts as locked only when every bit of its mask is locked; with no such key it
    // always reads false.
    return KeyLocks{(state.locked_mods & LockMask) != 0,
                    numLock != 0 && (state.locked_mods & numLock) == numLock};
}

void WriteKeyLocks(Display* display, XkbKeyboardMap& keyboard, KeyLocks locks) {
    const unsigned numLock = NumLockModifiers(keyboard);
    // The affected mask covers both locks, so a false value unlocks; a zero Num Lock mask leaves
    // Num Lock alone.
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask | numLock,
                     (locks.capsLock ? LockMask : 0u) | (locks.numLock ? numLock : 0u));
    XSync(display, False);
}

}  // namespace velmor::platform
