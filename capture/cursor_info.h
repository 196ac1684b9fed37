#pragma once

#include <cstdint>

namespace velmor {

// Where the host's pointer is, in desktop pixels, as the tile encoder's cursor
// position record needs it.
struct CURSORINFO {
    uint32_t cbSize = 0;  // neither read nor written
    uint32_t flags = 0;   // 1 = shown
    void* hCursor = nullptr;
    struct {
        int64_t x = 0;
        int64_t y = 0;
    } ptScreenPos;
};

// Fills `info` with the pointer's position (shown, no cursor handle); false when
// `info` is null or the pointer cannot be read. Safe from any thread.
bool GetCursorInfo(CURSORINFO* info);

}  // namespace velmor
