#pragma once

#include "codec/tile_codec.h"

namespace velmor::codec {

// TwoColour: two colours and a 1-bit index a pixel (136-byte payload). Full tiles only, from the
// ladder's colour scan.
TileCodecResult EncodeTwoColourTile(const TileCodecJob& job, TileCodecScratch& scratch,
                                    std::vector<uint8_t>& records);

}  // namespace velmor::codec
