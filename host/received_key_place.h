#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor {

// The key a viewer's virtual-key code presses on this desktop, by its place: the keypad
// key the code names, else the code's own place, and for a lowercase letter's code (which
// some peers send) its letter's. Nothing for a code no key has.
std::optional<std::string_view> ReceivedKeyPlace(uint16_t virtualKey);

}  // namespace velmor
