#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmor {

// 0 automatic (also any value other than 1 to 3), 1 LAN-60FPS, 2 WAN-30FPS,
// 3 BAD_NET-200KBPS.
using StreamProfileId = int32_t;

// How the host trades frame rate against bandwidth under one stream profile. Policies
// hold no data of their own, so callers create one whenever they need an answer.
class IStreamProfilePolicy {
  public:
    virtual ~IStreamProfilePolicy() = default;

    // Static NUL-terminated ASCII name; consumers recognise profiles by it.
    virtual const char* GetName() const = 0;
    virtual uint32_t GetTargetFps() const = 0;
    // Encode cadence for the given queuing delay (round-trip time above its baseline).
    // No profile looks at lastFrameBytes.
    virtual uint32_t CalculateFrameIntervalUs(uint32_t queueDelayUs, size_t lastFrameBytes) = 0;
    virtual bool EnableSolidColorTileOptimization() const = 0;
    virtual bool EnablePaletteOptimization() const = 0;
    virtual bool EnableYuvMotionOptimization() const = 0;
    virtual bool EnableMotionDownsampling() const = 0;
    virtual bool AllowPeriodicKeyframes() const = 0;
    // 0 means no cap.
    virtual uint32_t GetMaxBytesPerSecond() const { return 0; }
    // 0 means no cap.
    virtual uint32_t GetFrameBudgetCapBytes() const { return 0; }
};

// Never null: ids other than 1, 2 and 3 give the automatic profile, whose byte-rate cap
// reads `lanOnly` (the host stream's flag) on every call; the flag must outlive it.
std::unique_ptr<IStreamProfilePolicy> CreateStreamProfilePolicy(int id,
                                                                const std::atomic<bool>& lanOnly);

}  // namespace velmor
