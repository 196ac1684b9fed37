#pragma once

// When the refine wave may run in a tile frame and how much it may send: the gate waits
// for a quiet screen and link, the byte limit and the tile allowance bound the frame.

#include <cstddef>
#include <cstdint>

#include "capture/frame_byte_budget.h"

namespace velmor {

struct RefineGateInputs {
    int32_t refinePendingTiles = 0;
    uint32_t dirtyNonVideo = 0;  // dirty tiles of the frame that are not lent to video
    int32_t denseRun = 0;
    int32_t churnRun = 0;
    int32_t motionRun = 0;
    bool tileVideoBypass = false;
    int64_t sinceMotionMs = 0;
    int64_t sinceDegradeMs = 0;
    uint32_t bytesInFlight = 0;
};

struct RefineGate {
    uint32_t dirtyLimit = 0;
    bool dirtyOk = false;
    bool motionOk = false;
    bool degradeOk = false;
    bool inFlightOk = false;

    bool Passes() const { return dirtyOk && motionOk && degradeOk && inFlightOk; }
};

RefineGate EvaluateRefineGate(const RefineGateInputs& in);

// The frame's refine bytes stop at this length of the record buffer: at least 256 KiB,
// never above the cap of a capped frame.
uint64_t RefineByteLimit(const FrameBudget& budget);

// Tiles the wave may refine after `recordBytes` of the frame, from the measured cost of
// one refined tile.
uint32_t RefineTileAllowance(uint64_t limit, size_t recordBytes, double bytesPerTile,
                             uint32_t dirtyNonVideo);

}  // namespace velmor
