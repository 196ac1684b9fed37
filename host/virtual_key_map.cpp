/*
 * Translates between the wire's virtual-key codes and X11 keysyms through one table built lazily.
 * VkToKeysym fills the forward map on first use from four runs of consecutive codes and a list of
 * single keys. VirtualKeyToKeysym looks a code up in that map, and KeysymToVirtualKey uses a
 * reverse map built once from it. Several codes share a keysym (the generic and left-hand
 * modifiers), so the reverse map keeps the smallest code.
 */
#include "host/virtual_key_map.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <unordered_map>
#include <utility>

namespace velmor {
namespace {

using KeyPairs = std::unordered_map<uint16_t, uint32_t>;

// Maps firstKey + i to firstKeysym + i for each i below count, and emplace keeps an earlier entry
// if a code repeats. For example, AddRun(m, 65, XK_a, 26) maps 65 to XK_a and 90 to XK_z.
void AddRun(KeyPairs& map, uint16_t firstKey, uint32_t firstKeysym, int count) {
    for (int i = 0; i < count; ++i) {
        map.emplace(static_cast<uint16_t>(firstKey + i), firstKeysym + i);
    }
}

const KeyPairs& VkToKeysym() {
    // A function-local static, so the map is built once, and C++ makes that initialisation
    // thread-safe.
    static const KeyPairs map = [] {
        KeyPairs m;
        AddRun(m, 65, XK_a, 26);     // letters A to Z
        AddRun(m, 48, XK_0, 10);     // digits of the main rows
        AddRun(m, 112, XK_F1, 12);   // F1 to F12
        AddRun(m, 96, XK_KP_0, 10);  // keypad digits
        // The generic and left modifier codes map to the same left keysym, for example 16 and 160
        // both to XK_Shift_L.
        const std::pair<uint16_t, uint32_t> single[] = {
            {13, XK_Return},
            {9, XK_Tab},
            {32, XK_space},
            {8, XK_BackSpace},
            {27, XK_Escape},
            {46, XK_Delete},
            {45, XK_Insert},
            {36, XK_Home},
            {35, XK_End},
            {33, XK_Prior},
            {34, XK_Next},
            {37, XK_Left},
            {38, XK_Up},
            {39, XK_Right},
            {40, XK_Down},
            {20, XK_Caps_Lock},
            {16, XK_Shift_L},
            {160, XK_Shift_L},
            {161, XK_Shift_R},
            {17, XK_Control_L},
            {162, XK_Control_L},
            {163, XK_Control_R},
            {18, XK_Alt_L},
            {164, XK_Alt_L},
            {165, XK_Alt_R},
            {91, XK_Super_L},
            {92, XK_Super_R},
            {186, XK_semicolon},
            {187, XK_equal},
            {188, XK_comma},
            {189, XK_minus},
            {190, XK_period},
            {191, XK_slash},
            {192, XK_grave},
            {219, XK_bracketleft},
            {220, XK_backslash},
            {221, XK_bracketright},
            {222, XK_apostrophe},
            {110, XK_KP_Decimal},
            {106, XK_KP_Multiply},
            {107, XK_KP_Add},
            {109, XK_KP_Subtract},
            {111, XK_KP_Divide},
            {175, XF86XK_AudioRaiseVolume},
            {174, XF86XK_AudioLowerVolume},
            {173, XF86XK_AudioMute},
        };
        for (const auto& [key, keysym] : single) {
            m.emplace(key, keysym);
        }
        return m;
    }();
    return map;
}

}  // namespace

std::optional<uint32_t> VirtualKeyToKeysym(uint16_t virtualKey) {
    const KeyPairs& map = VkToKeysym();
    const auto found = map.find(virtualKey);
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}

uint16_t KeysymToVirtualKey(uint32_t keysym) {
    // Where several codes share a keysym the smallest wins, so XK_Shift_L maps back to 16 rather
    // than 160.
    static const std::unordered_map<uint32_t, uint16_t> reverse = [] {
        std::unordered_map<uint32_t, uint16_t> r;
        for (const auto& [key, sym] : VkToKeysym()) {
            const auto [slot, inserted] = r.emplace(sym, key);
            if (!inserted && key < slot->second) {
                slot->second = key;
            }
        }
        return r;
    }();
    // Uppercase letter keysyms fold onto lowercase because the table holds only XK_a to XK_z, so
    // XK_Q gives the same code as XK_q. An unknown keysym gives 0.
    if (keysym >= XK_A && keysym <= XK_Z) {
        keysym += XK_a - XK_A;
    }
    const auto found = reverse.find(keysym);
    return found != reverse.end() ? found->second : 0;
}

}  // namespace velmor
