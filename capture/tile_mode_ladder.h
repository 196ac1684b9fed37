#pragma once

// The ladder that picks how a changed tile travels: the cheapest exact colour modes
// first, then, for soft content or once the frame has used up its budget, the lossy
// modes, down to raw pixels. A rung whose codec refuses the tile passes it to the next.

#include <cstdint>
#include <vector>

#include "codec/dpcm_tile_codec.h"
#include "codec/tile_codec.h"

namespace velmor::codec {

struct TileLadderInputs {
    // Colours of a full tile from its colour scan (17 for more than 16); 0 for tiles
    // that are not full, which never take a colour mode.
    uint32_t colourCount = 0;
    bool paletteOptimization = true;
    bool heavy = false;       // the frame is heavy
    uint32_t dirtyTiles = 0;  // D
    // The DPCM shift rule's inputs; sharp, recordBytes (P) and frameBudget (B) also
    // steer the colour and lossy rungs.
    DpcmShiftInputs frame;
};

// The ladder reads the frame's record bytes so far (P) only against marks of the budget
// B: three quarters of it, once, twice, three and four times it. The step is how many of
// the marks P has reached; two values of P on the same step code a tile alike.
uint32_t BudgetStep(uint64_t recordBytes, uint64_t frameBudget);

// Whether the ladder's choice for a tile of `colourCount` colours can depend on its
// sharpness; a full tile of two colours always takes the two-colour rung.
bool LadderReadsSharpness(uint32_t colourCount, bool paletteOptimization);

// Codes one tile (a tile of one colour takes the solid path before the ladder). `scan`
// is the tile's colour scan, read by the colour modes.
TileCodecResult CodeTileOnLadder(const TileLadderInputs& in, const TileColourScan& scan,
                                 TileCodecJob job, TileCodecScratch& scratch,
                                 std::vector<uint8_t>& records);

}  // namespace velmor::codec
