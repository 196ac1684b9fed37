#pragma once

#include "codec/tile_codec.h"

namespace velmor::codec {

// SixteenColour: up to sixteen colours and a 4-bit index a pixel (576-byte payload). Full tiles
// only, from the ladder's colour scan.
TileCodecResult EncodeSixteenColourTile(const TileCodecJob& job, TileCodecScratch& scratch,
                                        std::vector<uint8_t>& records);

}  // namespace velmor::codec
