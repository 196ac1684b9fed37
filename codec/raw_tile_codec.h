#pragma once

#include "codec/tile_codec.h"

namespace velmor::codec {

// Raw: the tile's BGRA rows as they are. Never refuses, so it ends the ladder.
TileCodecResult EncodeRawTile(const TileCodecJob& job, TileCodecScratch& scratch,
                              std::vector<uint8_t>& records);

}  // namespace velmor::codec
