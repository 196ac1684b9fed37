#include "platform/display_geometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::platform {

namespace {

constexpr double kMaximumCaptureWidth = 3072;
constexpr double kMaximumCaptureHeight = 1920;

int32_t EvenAtLeastTwo(double side) {
    const auto whole = static_cast<int32_t>(std::floor(side));
    return std::max(2, whole - whole % 2);
}

}  // namespace

PixelSize DisplayPixelSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return {width, height};
    }
    const double scale =
        std::min({1.0, kMaximumCaptureWidth / width, kMaximumCaptureHeight / height});
    return {EvenAtLeastTwo(width * scale), EvenAtLeastTwo(height * scale)};
}

CaptureScale CaptureScaleOf(int32_t width, int32_t height) {
    const PixelSize capture = DisplayPixelSize(width, height);
    return {width > 0 ? double(capture.width) / width : 1.0,
            height > 0 ? double(capture.height) / height : 1.0};
}

}  // namespace velmor::platform
