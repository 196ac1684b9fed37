#include "capture/motion_rate_control.h"

#include <algorithm>

namespace velmor {
namespace {

constexpr int64_t kWindowMs = 1000;
constexpr double kHighBytesPerSecond = 1150000.0;
constexpr double kLowBytesPerSecond = 650000.0;
constexpr int32_t kMaxPressure = 5;
// Pressure rises on every high window after the first but falls only after every third
// low one, so a brief lull does not bring back costly frames.
constexpr int32_t kLowWindowsPerStepDown = 3;

}  // namespace

void MotionRateControl::Observe(uint64_t payloadBytes, int64_t nowMs, bool isKeyframe) {
    if (windowStartMs_ < 0) {
        windowStartMs_ = nowMs;
    }
    if (!isKeyframe) {
        windowBytes_ += payloadBytes;
    }
    const int64_t elapsedMs = nowMs - windowStartMs_;
    if (elapsedMs < kWindowMs) {
        return;
    }
    const double rate = static_cast<double>(windowBytes_) * 1000.0 / static_cast<double>(elapsedMs);
    if (rate > kHighBytesPerSecond) {
        lowWindows_ = 0;
        if (highWindows_++ > 0) {
            qualityPressure_ = std::min(qualityPressure_, kMaxPressure - 1) + 1;
        }
    } else if (rate < kLowBytesPerSecond) {
        highWindows_ = 0;
        if (lowWindows_++ >= kLowWindowsPerStepDown - 1) {
            qualityPressure_ = std::max(qualityPressure_, 1) - 1;
            lowWindows_ = 0;
        }
    } else {
        highWindows_ = 0;
        lowWindows_ = 0;
    }
    windowBytes_ = 0;
    windowStartMs_ = nowMs;
}

}  // namespace velmor
