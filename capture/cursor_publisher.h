#pragma once

#include <cstdint>

#include "platform/cursor_source.h"

namespace velmor {

// Starts the thread that sends the host pointer's shape (about every 100 ms) and
// position (about every 16 ms, on change) to the cursor broadcaster. Does nothing
// when it already runs.
void StartCursorPublisher();
// Stops and joins the publisher thread when it runs.
void StopCursorPublisher();
// Forgets which shapes the viewers were given and the captured shape, so the next
// check sends the current shape in full. Nothing in the system calls it.
void ResetCursorViewerCache();

namespace hostcursor {

// A position packet's values.
struct CursorPosition {
    int16_t x = 0;
    int16_t y = 0;
    bool visible = false;

    bool operator==(const CursorPosition&) const = default;
};

// The pointer relative to the captured rectangle's top-left corner, in the picture's
// pixels, and whether it lies on that rectangle.
CursorPosition PositionOnCapturedDisplay(const platform::PointerLocation& location);

// Whether the pointer at (x, y) counts as moved by the host's own user rather than
// by a viewer: not when a viewer injected a mouse event in the last 250 ms, nor when
// the pointer is within 8 pixels of where a viewer last put it.
bool IsHostMove(int32_t x, int32_t y, int32_t remoteX, int32_t remoteY, int64_t lastRemoteInjectMs,
                int64_t nowMs);

}  // namespace hostcursor
}  // namespace velmor
