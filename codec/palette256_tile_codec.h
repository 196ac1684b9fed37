#pragma once

#include "codec/tile_codec.h"

namespace velmor::codec {

// Palette256: up to 256 colours and one index byte a pixel; payload 1 + 4n + 1024 bytes
// beginning with n - 1. Full tiles only; refuses a tile of more than 256 colours.
TileCodecResult EncodePalette256Tile(const TileCodecJob& job, TileCodecScratch& scratch,
                                     std::vector<uint8_t>& records);

}  // namespace velmor::codec
