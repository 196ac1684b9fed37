#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmor::analysis {

// What the path to the viewers allows, as a colour-depth and frame-rate suggestion.
struct DynamicQualityProfile {
    bool active = false;
    uint8_t lumaBits = 8;
    uint8_t chromaBits = 8;
    uint8_t step = 0;  // 0, 2 or 4
    uint32_t targetFps = 60;
};

struct QualityEvaluation {
    DynamicQualityProfile profile;
    bool largeChange = false;
};

// Classifies the path to the viewers from the smoothed round-trip time, the bytes in
// flight and the per-frame send time. Evaluate runs on the encoder thread only; every
// other thread reads the fields one at a time and tolerates seeing two consecutive
// updates mixed, so each field is a relaxed atomic and there is no lock.
class AdaptiveQualityController {
  public:
    constexpr AdaptiveQualityController() = default;

    // Back to the initial values: no measurements, level 1, no congestion.
    void Reset();

    QualityEvaluation Evaluate(float rttMs, uint32_t inFlightBytes, uint32_t sendTimeUs,
                               size_t changedTiles, size_t totalTiles);

    // BT.601 limited-range conversion of one pixel, then the low bits the profile does
    // not keep are cleared.
    static void QuantizeYuvPixel(uint8_t r, uint8_t g, uint8_t b,
                                 const DynamicQualityProfile& profile, uint8_t& y, uint8_t& u,
                                 uint8_t& v);

    float LastRttMs() const { return lastRttMs_.load(std::memory_order_relaxed); }
    float SendTimeEmaUs() const { return sendTimeEmaUs_.load(std::memory_order_relaxed); }
    uint32_t InFlightEmaBytes() const { return inFlightEmaBytes_.load(std::memory_order_relaxed); }
    // 0 while no round-trip time is known.
    float BaselineRttMs() const { return baselineRttMs_.load(std::memory_order_relaxed); }
    // 0 quiet, 1 normal, 2 congested, 3 severe.
    uint32_t Level() const { return level_.load(std::memory_order_relaxed); }
    bool Congested() const { return congested_.load(std::memory_order_relaxed); }
    bool Severe() const { return severe_.load(std::memory_order_relaxed); }
    // The round-trip time above its baseline, never negative; 0 without a baseline.
    float QueueDelayMs() const;

  private:
    std::atomic<float> lastRttMs_{0.0f};
    std::atomic<float> sendTimeEmaUs_{0.0f};
    std::atomic<uint32_t> inFlightEmaBytes_{0};
    std::atomic<float> baselineRttMs_{0.0f};
    std::atomic<uint32_t> level_{1};
    std::atomic<bool> congested_{false};
    std::atomic<bool> severe_{false};
};

}  // namespace velmor::analysis
