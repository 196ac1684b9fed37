#pragma once

// The record of one 32x32 tile's two planes (exact tile records and video), kept alike
// by the host's plane ownership and the viewer's decoder and compositor, so that both
// ends decide by the same rule whether the tile shows its exact pixels.

#include <cstdint>

namespace velmor {

// What one side knows of a tile's two planes, the input of ArbitrateTile.
struct TilePlaneState {
    uint64_t exactGeneration = 0;
    uint64_t videoGeneration = 0;
    uint64_t exactSequence = 0;
    uint64_t videoSequence = 0;
    bool exactIsNewest = false;
    uint64_t ownerGeneration = 0;
    // The newest exact generation whose pixels the deciding side holds.
    uint64_t exactHeldGeneration = 0;
    // The tile's previous arbitration result.
    bool wasExact = false;
};

// True when the exact plane should show the tile: the exact picture is the newest, or
// it stays until the viewer has presented the generation the tile was lent at.
bool ArbitrateTile(const TilePlaneState& state, uint64_t presentedGeneration);

}  // namespace velmor
