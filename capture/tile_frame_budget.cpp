/*
 * Feeds the persisted budget state and the senders' latest pacing debt into
 * ComputeFrameByteBudget, and clears the delay estimates for a fresh link.
 */
#include "capture/tile_frame_budget.h"

namespace velmor {

FrameBudget TileFrameBudget::Compute(FrameBudgetInputs in, const IStreamProfilePolicy& profile,
                                     analysis::AdaptiveQualityController& quality) {
    in.pacingDebtBytes = pacingDebtBytes_.load();
    return ComputeFrameByteBudget(state_, in, profile, quality);
}

void TileFrameBudget::Restart() {
    state_.queueDelayEstimate = 0;
    state_.queueDelayPeak = 0;
    state_.frameBudget = FrameBudgetState::kInitialBudget;
    state_.budgetChangedAt = 0;
}

}  // namespace velmor
