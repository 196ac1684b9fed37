#pragma once

// What the tile change detection hands from one step of a tile frame's encode to the
// next: the changed tiles of the claimed picture, then what coding them produced.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

struct ChangedTiles {
    uint64_t generation = 1;  // of the claimed picture, 0 taken as 1
    // Indices (row x columns + column): the tiles that changed, in scan order, then those
    // still waiting for a frame with the pixels they were left with, in scan order.
    std::vector<uint32_t> tiles;
    uint32_t votingTiles = 0;  // tiles that changed, before de-duplication
    uint32_t edgeTilesTested = 0;
    uint32_t edgeTilesSharp = 0;
    bool readbackFault = false;  // tiles came back all zero against a drawn reference
    std::string denseSample;     // "column,row " of every 128th changed tile
};

struct TileCodingTotals {
    uint32_t records = 0;   // records written
    uint32_t deferred = 0;  // refused tiles left suspect for a later frame
    uint32_t lossy = 0;     // Rgb565 and Dpcm above shift 0
    uint32_t lossless = 0;  // Dpcm at shift 0
    uint32_t vdelta = 0;    // YuvResidual
    uint32_t left = 0;      // changed tiles left for the next frames, the frame being full
};

}  // namespace velmor
