/*
 * Derives capture sizes and the rectangle captured for a monitor choice. DisplayPixelSize shrinks
 * a display to fit the capture limits with even sides, and CaptureScaleOf turns that into per-axis
 * ratios. EffectiveMonitorChoice maps a stale choice to the primary monitor, and CapturedArea uses
 * it to pick one monitor or their bounding box.
 */
#include "platform/display_geometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::platform {

namespace {

constexpr double kMaximumCaptureWidth = 3072;
constexpr double kMaximumCaptureHeight = 1920;

int32_t EvenAtLeastTwo(double side) {
    const auto whole = static_cast<int32_t>(std::floor(side));
    // floor then drops an odd pixel: 1728.9 gives 1728, 1081 gives 1080, and 1 gives 0, raised to
    // 2.
    return std::max(2, whole - whole % 2);
}

}  // namespace

PixelSize DisplayPixelSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return {width, height};
    }
    // Never above 1, so nothing is enlarged. For 3840 x 2160 the ratios are 0.8 and about 0.889,
    // so scale 0.8 gives 3072 x 1728.
    const double scale =
        std::min({1.0, kMaximumCaptureWidth / width, kMaximumCaptureHeight / height});
    return {EvenAtLeastTwo(width * scale), EvenAtLeastTwo(height * scale)};
}

CaptureScale CaptureScaleOf(int32_t width, int32_t height) {
    const PixelSize capture = DisplayPixelSize(width, height);
    // For 3840 x 2160 this gives 3072/3840 = 0.8 on both axes.
    return {width > 0 ? double(capture.width) / width : 1.0,
            height > 0 ? double(capture.height) / height : 1.0};
}

int32_t EffectiveMonitorChoice(const DisplayLayout& layout, int32_t choice) {
    if (choice == kAllMonitors) {
        return kAllMonitors;
    }
    // Negative choices other than kAllMonitors and indices past the end fall back to 0, the
    // primary.
    return choice >= 0 && static_cast<size_t>(choice) < layout.monitors.size() ? choice : 0;
}

DisplayGeometry CapturedArea(const DisplayLayout& layout, int32_t choice) {
    if (layout.monitors.empty()) {
        return layout.screen;
    }
    const int32_t effective = EffectiveMonitorChoice(layout, choice);
    if (effective != kAllMonitors) {
        return layout.monitors[static_cast<size_t>(effective)];
    }
    // Starts from the first monitor and widens to every edge, so gaps between monitors lie inside
    // the box.
    int32_t left = layout.monitors.front().x, top = layout.monitors.front().y;
    int32_t right = left + layout.monitors.front().width;
    int32_t bottom = top + layout.monitors.front().height;
    for (const DisplayGeometry& monitor : layout.monitors) {
        left = std::min(left, monitor.x);
        top = std::min(top, monitor.y);
        right = std::max(right, monitor.x + monitor.width);
        bottom = std::max(bottom, monitor.y + monitor.height);
    }
    return {left, top, right - left, bottom - top};
}

}  // namespace velmor::platform
