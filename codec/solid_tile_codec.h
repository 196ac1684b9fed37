#pragma once

#include "codec/tile_codec.h"
#include "codec/tile_decoding.h"

namespace velmor::codec {

// Solid: the whole tile in job.solidColour (4-byte payload). The viewer fills the tile
// with that colour, so the reference does too.
TileCodecResult EncodeSolidTile(const TileCodecJob& job, TileCodecScratch& scratch,
                                std::vector<uint8_t>& records);

// Fills the record's rectangle with the 4-byte colour at `colour`.
void DecodeSolidTile(HostImageView image, const TileRecordHeader& head, const uint8_t* colour);

}  // namespace velmor::codec
