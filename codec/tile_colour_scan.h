#pragma once

#include "codec/tile_codec.h"

namespace velmor::codec {

// Scans a full 32x32 tile for its colours (alpha forced to 255) in order of first
// appearance, stopping at the 17th, which leaves scan.count at 17.
void ScanTileColours(const uint8_t* tile, int stride, TileColourScan& scan);

}  // namespace velmor::codec
