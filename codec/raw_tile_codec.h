#pragma once

#include "codec/tile_codec.h"
#include "codec/tile_decoding.h"

namespace velmor::codec {

// Raw: the tile's BGRA rows as they are. Never refuses, so it ends the ladder.
TileCodecResult EncodeRawTile(const TileCodecJob& job, TileCodecScratch& scratch,
                              std::vector<uint8_t>& records);

// Paints a Raw record; false when the payload holds fewer than w * h pixels.
bool DecodeRawTile(HostImageView image, const TileRecordHeader& head,
                   std::span<const uint8_t> data);

}  // namespace velmor::codec
