#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor {

// Keys travel on the wire as Windows virtual-key codes, each naming a place on a
// reference keyboard; the peers find that place on their own keyboards by its XKB key
// name ("AC01", "LSGT", "RALT"), so the receiving layout gives a key its meaning. One
// table of 104 keys, the ISO key left of Z (226) and the keys outside the main block
// (Num Lock, Scroll Lock, Print, Pause, Menu) links codes and places; the viewer uses
// it the other way round.

// A keypad key and the Num Lock state in which it types what a code means.
struct KeypadKey {
    std::string_view place;
    bool numLock = true;
};

// The codes that mean what a keypad key types, whatever the receiving keyboard's Num
// Lock: the keypad digits (96 to 105) and decimal sign (110) as with Num Lock on, Clear
// (12, the keypad's 5 without it) as with it off. Nothing for other codes.
std::optional<KeypadKey> KeypadKeyOfVirtualKey(uint16_t virtualKey);

// The XKB name of the key at `virtualKey`'s place, or nothing for a key outside the table.
std::optional<std::string_view> KeyPlaceOfVirtualKey(uint16_t virtualKey);

// The virtual-key code of the key named `keyName`, 0 when the table has none. Where
// several codes share a place the smallest wins (the generic Shift, Control and Alt
// codes). A few keys send the code of a key elsewhere (the keypad's Enter sends Enter).
uint16_t VirtualKeyOfKeyPlace(std::string_view keyName);

}  // namespace velmor
