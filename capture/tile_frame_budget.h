#pragma once

#include <atomic>
#include <cstdint>

#include "capture/frame_byte_budget.h"

namespace velmor {

// The tile frames' byte budget as it persists from frame to frame (frame_byte_budget.h
// has the rules), and the sender's pacing debt it weighs.
//
// Threads: Compute on the encode thread; Restart and StartAt on connection threads (a
// fresh viewer, a reset of the telemetry); the statistics read on the encode thread;
// NotePacingDebt on the senders.
// Lock: the caller's slotMutex_ guards everything but the pacing debt, an atomic the
// senders write with no lock held.
class TileFrameBudget {
  public:
    // B for one tile frame from the frame's facts; the budget supplies the pacing debt.
    // Consults `quality` unless the clipboard hold is on.
    FrameBudget Compute(FrameBudgetInputs in, const IStreamProfilePolicy& profile,
                        analysis::AdaptiveQualityController& quality);
    // A fresh link: the queueing delay estimates are forgotten and B starts over.
    void Restart();
    // A fresh viewer starts from `bytes` (the estimates are kept).
    void StartAt(uint64_t bytes) { state_.frameBudget = bytes; }
    // How far the sender is behind its byte pace.
    void NotePacingDebt(uint32_t bytes) { pacingDebtBytes_ = bytes; }

    uint64_t Bytes() const { return state_.frameBudget; }
    float QueueDelayEstimateMs() const { return state_.queueDelayEstimate; }
    float QueueDelayPeakMs() const { return state_.queueDelayPeak; }

  private:
    FrameBudgetState state_;
    std::atomic<uint32_t> pacingDebtBytes_{0};
};

}  // namespace velmor
