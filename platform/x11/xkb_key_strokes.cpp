/*
 * Works out which key, with which level-shift keys held, types a keysym, and what a key types
 * under given modifiers. Both first resolve the key's group from the state's group the way the
 * server does. They then turn modifiers into a level through the key's type. FindKeyStroke tries
 * every level holding the symbol on every key, with every subset of the layout's distinct Shift,
 * Level3 and Level5 keys. It keeps the stroke that needs the fewest keys held.
 */
#include "platform/x11/xkb_key_strokes.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <bit>

namespace velmor::platform {
namespace {

// A key that, held, adds modifiers that pick a key's level.
struct LevelShift {
    KeyCode key = 0;
    unsigned mods = 0;
};

bool IsLevelShift(KeySym keysym) {
    return keysym == XK_Shift_L || keysym == XK_Shift_R || keysym == XK_ISO_Level3_Shift ||
           keysym == XK_ISO_Level5_Shift;
}

// One key for each distinct set of modifiers such keys give.
std::vector<LevelShift> LevelShifts(XkbDescPtr xkb) {
    std::vector<LevelShift> shifts;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const auto key = static_cast<KeyCode>(code);
        const unsigned mods = xkb->map->modmap[code];
        if (mods == 0 || XkbKeyNumGroups(xkb, key) == 0 ||
            !IsLevelShift(XkbKeySymEntry(xkb, key, 0, 0))) {
            continue;
        }
        // Keys giving the same modifiers reach the same levels, so only the first one met is kept;
        // this keeps the subsets FindKeyStroke tries few.
        bool known = false;
        for (const LevelShift& shift : shifts) {
            known = known || shift.mods == mods;
        }
        if (!known) {
            shifts.push_back({key, mods});
        }
    }
    return shifts;
}

// The group of `key` that the keyboard's group selects, as the server resolves a group
// the key lacks; -1 for a key without symbols.
int GroupOfKey(XkbDescPtr xkb, KeyCode key, int group) {
    const int groups = XkbKeyNumGroups(xkb, key);
    if (groups == 0) {
        return -1;
    }
    if (group < groups) {
        return group;
    }
    // Past the key's own groups, its group info decides: clamp to the last group, or redirect to a
    // fixed one (group 0 if that too is missing), or else wrap around. For example, group 3 on a
    // two-group key wraps to 1.
    const unsigned info = XkbKeyGroupInfo(xkb, key);
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange:
            return groups - 1;
        case XkbRedirectIntoRange: {
            const int redirect = XkbOutOfRangeGroupNumber(info);
            return redirect < groups ? redirect : 0;
        }
        default:
            return group % groups;
    }
}

int LevelOf(XkbDescPtr xkb, KeyCode key, int group, unsigned mods) {
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, key, group);
    // Only the modifiers the type looks at count; the active entry matching them exactly gives the
    // level, and no match means level 0.
    const unsigned masked = mods & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& entry = type->map[i];
        if (entry.active && entry.mods.mask == masked) {
            return entry.level;
        }
    }
    return 0;
}

// A layout may name a character by its Unicode keysym or by an older one (EuroSign).
bool SameSymbol(KeySym entry, KeySym wanted, uint32_t wantedCharacter) {
    // wantedCharacter is 0 for a keysym without a Unicode character, and then only the exact
    // keysym matches.
    return entry == wanted ||
           (wantedCharacter != 0 &&
            xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(entry)) == wantedCharacter);
}

}  // namespace

std::optional<KeyStroke> FindKeyStroke(XkbDescPtr xkb, KeySym keysym, const XkbStateRec& state) {
    if (xkb == nullptr || xkb->map == nullptr || keysym == NoSymbol) {
        return std::nullopt;
    }
    const uint32_t character = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
    const std::vector<LevelShift> shifts = LevelShifts(xkb);
    // One bit per shift key: with Shift and Level3 found, choices 0 to 3 try no key, Shift, Level3
    // and both.
    const unsigned choices = 1u << shifts.size();
    std::optional<KeyStroke> best;
    int bestHeld = 0;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const auto key = static_cast<KeyCode>(code);
        const int group = GroupOfKey(xkb, key, state.group);
        if (group < 0) {
            continue;
        }
        for (int level = 0; level < XkbKeyGroupWidth(xkb, key, group); ++level) {
            if (!SameSymbol(XkbKeySymEntry(xkb, key, level, group), keysym, character)) {
                continue;
            }
            for (unsigned choice = 0; choice < choices; ++choice) {
                const int held = std::popcount(choice);
                // Only strictly fewer held keys replace a stroke already found, so ties keep the
                // lowest keycode and level met first.
                if (best && held >= bestHeld) {
                    continue;
                }
                // Shift modifiers are added to those already in effect, so an active Caps Lock or
                // Shift in the state still shapes the level.
                unsigned mods = state.mods;
                KeyStroke stroke{key, {}};
                for (size_t i = 0; i < shifts.size(); ++i) {
                    if (choice & (1u << i)) {
                        mods |= shifts[i].mods;
                        stroke.modifiers.push_back(shifts[i].key);
                    }
                }
                // The stroke counts only when these modifiers select exactly the level that holds
                // the symbol.
                if (LevelOf(xkb, key, group, mods) == level) {
                    best = std::move(stroke);
                    bestHeld = held;
                }
            }
        }
    }
    return best;
}

KeySym KeySymWith(XkbDescPtr xkb, KeyCode key, const XkbStateRec& state, unsigned mods) {
    // Codes outside the described range would index past the description's per-key tables.
    if (xkb == nullptr || xkb->map == nullptr || key < xkb->min_key_code ||
        key > xkb->max_key_code) {
        return NoSymbol;
    }
    const int group = GroupOfKey(xkb, key, state.group);
    if (group < 0) {
        return NoSymbol;
    }
    return XkbKeySymEntry(xkb, key, LevelOf(xkb, key, group, mods), group);
}

}  // namespace velmor::platform
