/*
 * Treats a key as repeating unless its XKB name is one of ten modifier and lock names, so unknown
 * names repeat too.
 */
#include "platform/key_repeat.h"

#include <algorithm>
#include <array>

namespace velmor::platform {

bool RepeatsWhileHeld(std::string_view keyName) {
    static constexpr std::array<std::string_view, 10> kHeldWithoutRepeat = {
        "LFSH", "RTSH", "LCTL", "RCTL", "LALT", "RALT", "LWIN", "RWIN", "CAPS", "NMLK"};
    return std::find(kHeldWithoutRepeat.begin(), kHeldWithoutRepeat.end(), keyName) ==
           kHeldWithoutRepeat.end();
}

}  // namespace velmor::platform
