#pragma once

#include "codec/tile_codec.h"

namespace velmor::codec {

// Scans a full 32x32 tile for its colours (alpha forced to 255) in order of first
// appearance, stopping at the 17th, which leaves scan.count at 17. Uses AVX2 where the
// CPU has it.
void ScanTileColours(const uint8_t* tile, int stride, TileColourScan& scan);
// The same, a pixel at a time.
void ScanTileColoursScalar(const uint8_t* tile, int stride, TileColourScan& scan);
// The same, eight pixels at a time against the colours found so far; only for CPUs
// with AVX2.
void ScanTileColoursAvx2(const uint8_t* tile, int stride, TileColourScan& scan);

}  // namespace velmor::codec
