/*
 * Runs one tile down a ladder of codecs and returns the first result that is not a refusal. A full
 * tile with palette optimisation first tries the colour codec ColourRung picks. A soft tile then
 * tries 16-bit pixels past four budgets, then the YUV residual codec. Every tile left then tries
 * DPCM and finally raw. BudgetStep reduces the record bytes to the step these choices can see.
 */
#include "capture/tile_mode_ladder.h"

#include "codec/four_colour_tile_codec.h"
#include "codec/palette256_tile_codec.h"
#include "codec/raw_tile_codec.h"
#include "codec/rgb565_tile_codec.h"
#include "codec/sixteen_colour_tile_codec.h"
#include "codec/two_colour_tile_codec.h"
#include "codec/yuv_residual_tile_codec.h"

namespace velmor::codec {

namespace {

// The colour rung that applies to the tile, or none. A heavy frame keeps the colour
// modes for sharp tiles, and only while few tiles changed.
TileEncoder ColourRung(const TileLadderInputs& in, bool full) {
    const uint32_t n = in.colourCount;
    const bool sharp = in.frame.sharp;
    const uint32_t d = in.dirtyTiles;
    const bool overBudget = in.frame.recordBytes >= in.frame.frameBudget;
    if (!in.paletteOptimization || !full) {
        return nullptr;
    }
    if (n == 2) {
        return EncodeTwoColourTile;
    }
    // Three or four colours: under budget, a light frame's tile, or a heavy frame's sharp tile
    // with at most 128 dirty tiles; over budget, only sharp tiles with at most 64. Example: heavy,
    // sharp, 100 dirty: taken under budget, no colour rung at all over it.
    if ((n == 3 || n == 4) &&
        ((!overBudget && (!in.heavy || (sharp && d < 129))) || (overBudget && sharp && d <= 64))) {
        return EncodeFourColourTile;
    }
    if (n <= TileColourScan::kMaxColours && !overBudget && (!in.heavy || (sharp && d < 97))) {
        return EncodeSixteenColourTile;
    }
    // Any colour count reaches the 256-colour palette, but never over budget.
    if (!overBudget && (!in.heavy || (sharp && d < 65))) {
        return EncodePalette256Tile;
    }
    return nullptr;
}

bool Taken(const TileCodecResult& result) {
    return result.status != TileCodecStatus::kRefused;
}

}  // namespace

// Example: a budget of 1000 gives marks 750, 1000, 2000, 3000 and 4000, and 2500 bytes reach three
// of them. A zero budget makes every mark 0, so the step is always 5.
uint32_t BudgetStep(uint64_t recordBytes, uint64_t frameBudget) {
    const uint64_t b = frameBudget;
    const uint64_t marks[] = {3 * b / 4, b, 2 * b, 3 * b, 4 * b};
    uint32_t step = 0;
    for (const uint64_t mark : marks) {
        step += recordBytes >= mark ? 1 : 0;
    }
    return step;
}

bool LadderReadsSharpness(uint32_t colourCount, bool paletteOptimization) {
    return !(paletteOptimization && colourCount == 2);
}

TileCodecResult CodeTileOnLadder(const TileLadderInputs& in, const TileColourScan& scan,
                                 TileCodecJob job, TileCodecScratch& scratch,
                                 std::vector<uint8_t>& records) {
    job.colours = &scan;
    if (const TileEncoder colour = ColourRung(in, job.IsFull())) {
        if (const TileCodecResult result = colour(job, scratch, records); Taken(result)) {
            return result;
        }
    }
    if (!in.frame.sharp) {
        // Past four times the budget a soft tile drops to 16 bits a pixel.
        if (job.IsFull() && in.frame.recordBytes >= 4 * in.frame.frameBudget) {
            if (const TileCodecResult result = EncodeRgb565Tile(job, scratch, records);
                Taken(result)) {
                return result;
            }
        }
        if (const TileCodecResult result = EncodeYuvResidualTile(job, scratch, records);
            Taken(result)) {
            return result;
        }
    }
    // The shift is set only here; the earlier rungs run with the job's shift as given.
    job.shift = ChooseDpcmShift(in.frame);
    if (const TileCodecResult result = EncodeDpcmTile(job, scratch, records); Taken(result)) {
        return result;
    }
    // Raw is the last rung, and its result is returned whatever its status.
    return EncodeRawTile(job, scratch, records);
}

}  // namespace velmor::codec
