#pragma once

#include <cstdint>

namespace velmor {

// Measures the tile stream's own byte rate over one-second windows under the automatic
// profile and turns it into a quality pressure of 0 to 5, aiming at about 1,000,000
// bytes per second (8 Mbit/s). Used only on the encoder thread.
class MotionRateControl {
  public:
    // One encoded frame: its payload as sent, the steady clock in milliseconds, and
    // whether it is a keyframe (keyframes never count towards the rate).
    void Observe(uint64_t payloadBytes, int64_t nowMs, bool isKeyframe);
    // Back to the initial state; used under every profile but the automatic one.
    void Reset() { *this = MotionRateControl{}; }

    int32_t QualityPressure() const { return qualityPressure_; }

  private:
    int64_t windowStartMs_ = -1;
    uint64_t windowBytes_ = 0;
    int32_t qualityPressure_ = 0;
    int32_t highWindows_ = 0;
    int32_t lowWindows_ = 0;
};

}  // namespace velmor
