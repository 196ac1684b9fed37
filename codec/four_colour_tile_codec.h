#pragma once

#include "codec/tile_codec.h"

namespace velmor::codec {

// FourColour: up to four colours and a 2-bit index a pixel (272-byte payload). Full tiles only,
// from the ladder's colour scan.
TileCodecResult EncodeFourColourTile(const TileCodecJob& job, TileCodecScratch& scratch,
                                     std::vector<uint8_t>& records);

}  // namespace velmor::codec
