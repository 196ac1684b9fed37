#pragma once

#include <cstdint>

namespace velmor::platform {

// A display's rectangle in the desktop's pixel coordinates. On X11 points and pixels
// are the same unit, so one rectangle serves both.
struct DisplayGeometry {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const DisplayGeometry&) const = default;
};

}  // namespace velmor::platform
