#pragma once

#include <cstdint>
#include <vector>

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

struct PixelSize {
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const PixelSize&) const = default;
};

// The size a display is captured at: its own size, shrunk to fit 3072 x 1920 with its
// aspect kept and each side even (and at least 2), because larger pictures cost more to
// code and carry than a viewer gains from them. A side of 0 comes back unchanged.
PixelSize DisplayPixelSize(int32_t width, int32_t height);

// Capture pixels per display pixel along each axis (1 where a side is unknown).
struct CaptureScale {
    double x = 1.0;
    double y = 1.0;
};
CaptureScale CaptureScaleOf(int32_t width, int32_t height);

// The desktop's monitors, the primary first and the others in the display server's
// order, and the whole screen they lie on.
struct DisplayLayout {
    std::vector<DisplayGeometry> monitors;
    DisplayGeometry screen;
};

// A choice of what is captured: a monitor's place in DisplayLayout::monitors, or every
// monitor together.
inline constexpr int32_t kAllMonitors = -1;

// The choice as it applies to `layout`: a monitor that is not there (any more) falls
// back to the primary.
int32_t EffectiveMonitorChoice(const DisplayLayout& layout, int32_t choice);

// The rectangle captured for `choice`: the chosen monitor, or the bounding box of every
// monitor; the whole screen when the layout lists no monitor.
DisplayGeometry CapturedArea(const DisplayLayout& layout, int32_t choice);

}  // namespace velmor::platform
