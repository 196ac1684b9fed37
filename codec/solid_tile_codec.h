#pragma once

#include "codec/tile_codec.h"

namespace velmor::codec {

// Solid: the whole tile in job.solidColour (4-byte payload). The viewer fills the tile
// with that colour, so the reference does too.
TileCodecResult EncodeSolidTile(const TileCodecJob& job, TileCodecScratch& scratch,
                                std::vector<uint8_t>& records);

}  // namespace velmor::codec
