#pragma once

// The byte budget B of one tile frame. A persistent budget follows the link's queuing
// delay in tiers: it drops at once and climbs back in steps; pacing debt, the stream
// profile's cap and (automatic profile) the round-trip time clamp it; a frame in which
// most of the screen changed on an idle link may get a one-frame raise. While a large
// clipboard push is running the tier stays frozen.

#include <cstdint>

#include "capture/adaptive_quality_controller.h"
#include "capture/stream_profile_policy.h"

namespace velmor {

// What persists from frame to frame. All times are steady milliseconds, 0 = never.
struct FrameBudgetState {
    static constexpr uint64_t kInitialBudget = 131072;

    uint64_t frameBudget = kInitialBudget;
    int64_t budgetChangedAt = 0;
    float queueDelayEstimate = 0;  // smoothed RTT above the baseline, ms
    float queueDelayPeak = 0;      // decaying peak of the same
    int64_t lastSceneRaise = 0;
    bool clipboardHoldSeen = false;  // the previous frame ran under the clipboard hold
};

// The frame's facts and the link's figures the budget reads.
struct FrameBudgetInputs {
    int64_t nowMs = 0;
    uint32_t dirtyTiles = 0;  // D, after de-duplication
    uint32_t totalTiles = 0;  // T
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t denseRun = 0;
    int32_t motionRun = 0;
    bool tileVideoBypass = false;
    uint32_t pacingDebtBytes = 0;
    float smoothedRttMs = 0;
    uint32_t bytesInFlight = 0;
    uint32_t lastSendDurationUs = 0;
    int32_t networkProfile = 0;  // 0 automatic
    int64_t bulkTransferHoldUntilMs = 0;
};

struct FrameBudget {
    uint64_t bytes = 0;  // B
    uint64_t cap = 0;    // the cap applied to B; 0 when the frame is uncapped
    bool uncapped = true;
};

// The budget the link's queuing delay allows: sm is its smoothed value, pk its decaying
// peak, both in milliseconds.
uint64_t QueueDelayTier(float sm, float pk);

// Computes B for one tile frame (not for keyframes, which leave the budget alone) and
// updates `state`. Consults `quality` (Evaluate) unless the clipboard hold is on.
FrameBudget ComputeFrameByteBudget(FrameBudgetState& state, const FrameBudgetInputs& in,
                                   const IStreamProfilePolicy& profile,
                                   analysis::AdaptiveQualityController& quality);

}  // namespace velmor
