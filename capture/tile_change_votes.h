#pragma once

// The frame-level votes of the tile change detection: how many tiles changed against
// the dense and motion bars, whether their edges look soft (video, photos, gradients) or
// sharp (text, windows), and what that makes of the frame's lossy level. The runs
// persist from frame to frame.

#include <cstdint>
#include <string>

namespace velmor {

struct TileChangeRuns {
    int32_t denseRun = 0;    // dense frames with soft content in a row
    int32_t calmRun = 0;     // frames below the dense bar in a row
    int32_t churnRun = 0;    // frames at or above the dense bar in a row
    int32_t churnCalm = 0;   // frames below it since
    int32_t motionRun = 0;   // frames over the motion bar with soft content in a row
    int32_t motionCalm = 0;  // frames since
};

// What one frame's scan found.
struct FrameChangeFacts {
    uint32_t dirtyTiles = 0;  // D, before de-duplication
    uint32_t totalTiles = 0;  // T
    uint32_t edgeTilesTested = 0;
    uint32_t edgeTilesSharp = 0;
    int32_t refinePendingTiles = 0;
    std::string denseSample;  // "column,row " of every 128th changed tile
};

int32_t DenseBar(uint32_t totalTiles);
int32_t MotionBar(uint32_t totalTiles);

// Updates the runs from one frame, with the churn and motion logs.
void CastFrameVotes(TileChangeRuns& runs, const FrameChangeFacts& facts);

struct FrameLossiness {
    int32_t level = 1;  // L': 1 (fine) to 5
    bool heavy = false;
    bool busy = false;
};

// From D after de-duplication. The quality pressure of the tile stream's own byte rate
// counts only under the automatic profile and with 64 or more changed tiles.
FrameLossiness ComputeFrameLossiness(uint32_t dirtyTiles, uint32_t totalTiles,
                                     const TileChangeRuns& runs, bool automaticProfile,
                                     int32_t qualityPressure);

}  // namespace velmor
