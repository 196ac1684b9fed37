#pragma once

#include "capture/stream_profile_policy.h"

namespace velmor {

// Profile 1: uncapped 60 fps for a fast local network.
class UltraLanProfilePolicy final : public IStreamProfilePolicy {
  public:
    const char* GetName() const override { return "LAN-60FPS"; }
    uint32_t GetTargetFps() const override { return 60; }
    uint32_t CalculateFrameIntervalUs(uint32_t queueDelayUs, size_t lastFrameBytes) override;
    bool EnableSolidColorTileOptimization() const override { return true; }
    bool EnablePaletteOptimization() const override { return true; }
    bool EnableYuvMotionOptimization() const override { return true; }
    bool EnableMotionDownsampling() const override { return false; }
    bool AllowPeriodicKeyframes() const override { return false; }
};

// Profile 2: 30 fps within about 3.7 Mbit/s.
class BalancedWanProfilePolicy final : public IStreamProfilePolicy {
  public:
    const char* GetName() const override { return "WAN-30FPS"; }
    uint32_t GetTargetFps() const override { return 30; }
    uint32_t CalculateFrameIntervalUs(uint32_t queueDelayUs, size_t lastFrameBytes) override;
    bool EnableSolidColorTileOptimization() const override { return true; }
    bool EnablePaletteOptimization() const override { return true; }
    bool EnableYuvMotionOptimization() const override { return true; }
    bool EnableMotionDownsampling() const override { return false; }
    bool AllowPeriodicKeyframes() const override { return false; }
    uint32_t GetMaxBytesPerSecond() const override { return 460800; }
    uint32_t GetFrameBudgetCapBytes() const override { return 12288; }
};

// Profile 3: 15 fps within 200 KiB/s.
class BadInternetProfilePolicy final : public IStreamProfilePolicy {
  public:
    const char* GetName() const override { return "BAD_NET-200KBPS"; }
    uint32_t GetTargetFps() const override { return 15; }
    uint32_t CalculateFrameIntervalUs(uint32_t queueDelayUs, size_t lastFrameBytes) override;
    bool EnableSolidColorTileOptimization() const override { return true; }
    bool EnablePaletteOptimization() const override { return true; }
    bool EnableYuvMotionOptimization() const override { return true; }
    bool EnableMotionDownsampling() const override { return true; }
    bool AllowPeriodicKeyframes() const override { return false; }
    uint32_t GetMaxBytesPerSecond() const override { return 204800; }
    // 10922, not 10923: a third of 32 KiB rounded down.
    uint32_t GetFrameBudgetCapBytes() const override { return 10922; }
};

// Profile 0 and every unknown id: cadence follows the queuing delay, and the byte-rate
// cap follows whether every viewer is on the local network right now.
class AutoAdaptiveProfilePolicy final : public IStreamProfilePolicy {
  public:
    explicit AutoAdaptiveProfilePolicy(const std::atomic<bool>& lanOnly) : lanOnly_(lanOnly) {}
    const char* GetName() const override { return "AUTO"; }
    uint32_t GetTargetFps() const override { return 60; }
    uint32_t CalculateFrameIntervalUs(uint32_t queueDelayUs, size_t lastFrameBytes) override;
    bool EnableSolidColorTileOptimization() const override { return true; }
    bool EnablePaletteOptimization() const override { return true; }
    bool EnableYuvMotionOptimization() const override { return true; }
    bool EnableMotionDownsampling() const override { return false; }
    bool AllowPeriodicKeyframes() const override { return false; }
    // Reads the LAN-only flag on every call, so a policy kept across frames follows it.
    uint32_t GetMaxBytesPerSecond() const override;

  private:
    const std::atomic<bool>& lanOnly_;
};

}  // namespace velmor
