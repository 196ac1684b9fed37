#pragma once

#include "codec/tile_codec.h"
#include "codec/tile_decoding.h"

namespace velmor::codec {

// Palette256: up to 256 colours and one index byte a pixel; payload 1 + 4n + 1024 bytes
// beginning with n - 1. Full tiles only; refuses a tile of more than 256 colours.
TileCodecResult EncodePalette256Tile(const TileCodecJob& job, TileCodecScratch& scratch,
                                     std::vector<uint8_t>& records);

// Paints a Palette256 record (at least 2 bytes); an index past the last colour paints
// colour 0. False when the payload is shorter than its colours and indices.
bool DecodePalette256Tile(HostImageView image, const TileRecordHeader& head,
                          std::span<const uint8_t> data);

}  // namespace velmor::codec
