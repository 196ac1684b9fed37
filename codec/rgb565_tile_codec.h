#pragma once

#include "codec/tile_codec.h"
#include "codec/tile_decoding.h"

namespace velmor::codec {

// Rgb565: the full tile at 16 bits a pixel (5 red, 6 green, 5 blue) in one LZ4 block.
// Refuses a tile that is not full or whose block is not smaller than the raw tile. The
// reference takes the pixels widened as the viewer widens them; the tile is degraded.
TileCodecResult EncodeRgb565Tile(const TileCodecJob& job, TileCodecScratch& scratch,
                                 std::vector<uint8_t>& records);

// The viewer's widening of one 16-bit pixel (each channel's top bits repeated, alpha 255).
uint32_t WidenRgb565(uint16_t packed);

// Paints a full Rgb565 tile; false when its LZ4 block does not give 2048 bytes.
bool DecodeRgb565Tile(HostImageView image, const TileRecordHeader& head,
                      std::span<const uint8_t> data);

}  // namespace velmor::codec
