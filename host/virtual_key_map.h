#pragma once

#include <cstdint>
#include <optional>

namespace velmor {

// Keys travel on the wire as Windows virtual-key codes and are injected by X keysym.
// One table of 104 keys links the two; the viewer uses it the other way round.

// The keysym of a virtual-key code, or nothing for a key outside the table.
std::optional<uint32_t> VirtualKeyToKeysym(uint16_t virtualKey);

// The virtual-key code of a keysym, 0 when the table has none. Where several codes share
// a keysym the smallest wins (the generic Shift, Control and Alt codes); an upper-case
// letter reads as its letter key.
uint16_t KeysymToVirtualKey(uint32_t keysym);

}  // namespace velmor
