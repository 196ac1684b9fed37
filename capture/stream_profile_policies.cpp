/*
 * Frame-interval rules for the four stream profiles, and the factory that picks one by id. The
 * fixed-rate profiles lengthen their interval with the queuing delay once it passes a threshold.
 */
#include "capture/stream_profile_policies.h"

#include <algorithm>

namespace velmor {
namespace {

// delay + margin kept within [floor, ceiling]; summed in 64 bits so a delay near the
// top of the 32-bit range cannot wrap round to the fastest cadence.
uint32_t ClampedDelayInterval(uint32_t queueDelayUs, uint32_t margin, uint32_t floor,
                              uint32_t ceiling) {
    const uint64_t wanted = uint64_t{queueDelayUs} + margin;
    return static_cast<uint32_t>(std::clamp<uint64_t>(wanted, floor, ceiling));
}

}  // namespace

uint32_t UltraLanProfilePolicy::CalculateFrameIntervalUs(uint32_t, size_t) {
    return 16666;
}

uint32_t BalancedWanProfilePolicy::CalculateFrameIntervalUs(uint32_t queueDelayUs, size_t) {
    if (queueDelayUs <= 15000) {
        return 33333;
    }
    // Beyond 15 ms the interval is delay plus 5 ms: 40000 gives 45000, and anything past 95000
    // stops at 100000.
    return ClampedDelayInterval(queueDelayUs, 5000, 33333, 100000);
}

uint32_t BadInternetProfilePolicy::CalculateFrameIntervalUs(uint32_t queueDelayUs, size_t) {
    if (queueDelayUs <= 20000) {
        return 66666;
    }
    // 30000 gives 40000, which is raised to the 66666 floor; 140000 and above stop at 150000.
    return ClampedDelayInterval(queueDelayUs, 10000, 66666, 150000);
}

uint32_t AutoAdaptiveProfilePolicy::CalculateFrameIntervalUs(uint32_t queueDelayUs, size_t) {
    // Steps down from 60 fps to 10 fps as the delay crosses 10, 20 and 45 ms.
    if (queueDelayUs >= 45000) {
        return 100000;
    }
    if (queueDelayUs >= 20000) {
        return 50000;
    }
    if (queueDelayUs >= 10000) {
        return 25000;
    }
    return 16666;
}

uint32_t AutoAdaptiveProfilePolicy::GetMaxBytesPerSecond() const {
    // 4 MiB/s while every viewer is on the local network, otherwise 800 KiB/s.
    return lanOnly_.load(std::memory_order_relaxed) ? 4194304 : 819200;
}

std::unique_ptr<IStreamProfilePolicy> CreateStreamProfilePolicy(int id,
                                                                const std::atomic<bool>& lanOnly) {
    switch (id) {
        case 1:
            return std::make_unique<UltraLanProfilePolicy>();
        case 2:
            return std::make_unique<BalancedWanProfilePolicy>();
        case 3:
            return std::make_unique<BadInternetProfilePolicy>();
        default:
            return std::make_unique<AutoAdaptiveProfilePolicy>(lanOnly);
    }
}

}  // namespace velmor
