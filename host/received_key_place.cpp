/*
 * Maps a viewer's virtual-key code to a key place by trying the keypad table first, then the
 * general table, and last the uppercase code of a lowercase letter.
 */
#include "host/received_key_place.h"

#include "protocol/virtual_key_map.h"

namespace velmor {

std::optional<std::string_view> ReceivedKeyPlace(uint16_t virtualKey) {
    if (const std::optional<KeypadKey> keypad = KeypadKeyOfVirtualKey(virtualKey)) {
        return keypad->place;
    }
    if (const std::optional<std::string_view> place = KeyPlaceOfVirtualKey(virtualKey)) {
        return place;
    }
    // Lowercase codes move to uppercase, so 0x61 looks up 0x41.
    if (virtualKey >= 'a' && virtualKey <= 'z') {
        return KeyPlaceOfVirtualKey(static_cast<uint16_t>(virtualKey - 'a' + 'A'));
    }
    return std::nullopt;
}

}  // namespace velmor
