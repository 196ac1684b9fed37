#pragma once

#include "codec/tile_codec.h"
#include "codec/tile_decoding.h"

namespace velmor::codec {

// Residual bytes of a w x h YuvResidual record: the luma plane and two chroma planes of
// ceil(w / 2) x ceil(h / 2); at most 1536 for a tile.
uint32_t YuvResidualLength(uint32_t w, uint32_t h);

// YuvResidual: the difference between the tile's YUV 4:2:0 and the YUV of what the
// viewer shows now (the reference), with small differences dropped (below 3 in luma,
// below 5 in chroma), in one LZ4 block. The viewer adds it to the YUV of its own copy,
// and so does the reference here, so both ends hold the same pixels; the tile is
// degraded. When nothing is left after the dead zone no record is sent. Refuses a block
// that is not smaller than the raw tile.
TileCodecResult EncodeYuvResidualTile(const TileCodecJob& job, TileCodecScratch& scratch,
                                      std::vector<uint8_t>& records);

// Adds a YuvResidual record to the YUV of the pixels the picture holds there and paints
// the result; a record whose block does not give the whole residual changes nothing.
void DecodeYuvResidualTile(HostImageView image, const TileRecordHeader& head,
                           std::span<const uint8_t> data, TileDecodeScratch& scratch);

}  // namespace velmor::codec
