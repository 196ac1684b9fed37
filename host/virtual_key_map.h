#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor {

// Keys travel on the wire as Windows virtual-key codes, each naming a place on a
// reference keyboard; the peers find that place on their own keyboards by its XKB key
// name ("AC01", "LSGT", "RALT"), so the receiving layout gives a key its meaning. One
// table of 104 keys and the ISO key left of Z (226) links codes and places; the viewer
// uses it the other way round.

// The XKB name of the key at `virtualKey`'s place, or nothing for a key outside the table.
std::optional<std::string_view> KeyPlaceOfVirtualKey(uint16_t virtualKey);

// The virtual-key code of the key named `keyName`, 0 when the table has none. Where
// several codes share a place the smallest wins (the generic Shift, Control and Alt
// codes).
uint16_t VirtualKeyOfKeyPlace(std::string_view keyName);

}  // namespace velmor
