/*
 * Rewrites one key's mapping on the server so that it types a single keysym. It fetches the key
 * types and symbols and gives the key two levels of the alphabetic type in group 1. It then fills
 * both levels and sends only that key's symbol change.
 */
#include "platform/x11/xkb_lent_key.h"

namespace velmor::platform {

bool MapLentKey(Display* display, KeyCode code, KeySym keysym) {
    const XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr) {
        return false;
    }
    XkbMapChangesRec changes{};
    int types[XkbNumKbdGroups] = {XkbAlphabeticIndex};
    bool mapped = XkbChangeTypesOfKey(xkb, code, 2, XkbGroup1Mask, types, &changes) == Success;
    KeySym* syms = mapped ? XkbResizeKeySyms(xkb, code, 2) : nullptr;
    if (syms != nullptr) {
        syms[0] = keysym;
        syms[1] = keysym;
        changes.changed |= XkbKeySymsMask;
        changes.first_key_sym = code;
        changes.num_key_syms = 1;
        mapped = XkbChangeMap(display, xkb, &changes) == True;
    } else {
        mapped = false;
    }
    XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
    // Waits until the server has handled the change, so the key types the new symbol once this
    // returns.
    XSync(display, False);
    return mapped;
}

}  // namespace velmor::platform
