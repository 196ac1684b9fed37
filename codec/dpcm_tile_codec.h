#pragma once

#include "codec/tile_codec.h"
#include "codec/tile_decoding.h"

namespace velmor::codec {

// What the quantisation shift of a Dpcm tile depends on.
struct DpcmShiftInputs {
    bool sharp = false;        // the tile has sharp edges or lies in the always-sharp bands
    bool busy = false;         // the frame is busy
    int32_t lossyLevel = 1;    // L' of the frame
    int32_t churnRun = 0;      // dense frames in a row
    uint64_t recordBytes = 0;  // P: the record buffer's length before this tile
    uint64_t frameBudget = 0;  // B
};

// 0 (lossless) while the frame is well within its budget, coarser as the record buffer
// grows past it; during churn and for soft tiles of a busy frame it follows the frame's
// lossy level. Reaches 5 only for sharp tiles during churn.
uint8_t ChooseDpcmShift(const DpcmShiftInputs& in);

// Dpcm at job.shift; when that does not come out smaller than the raw tile, shifts up to
// 4 are tried in turn (from 2 when job.shift is below 2). Refuses when none fits, so the
// tile goes raw. The reference takes the captured pixels; a shift above 0 leaves the
// tile degraded.
TileCodecResult EncodeDpcmTile(const TileCodecJob& job, TileCodecScratch& scratch,
                               std::vector<uint8_t>& records);

// Paints a Dpcm record at the quantisation shift head.param; false when the payload does
// not decode to the whole rectangle.
bool DecodeDpcmTile(HostImageView image, const TileRecordHeader& head,
                    std::span<const uint8_t> data);

}  // namespace velmor::codec
