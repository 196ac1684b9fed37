#pragma once

#include <cstdint>

namespace velmor {

// A 64-bit digest (XXH3) of `rows` rows of `rowBytes` bytes, `stride` bytes apart: tells
// whether a tile's pixels are the ones seen before without keeping them.
uint64_t DigestTileRows(const uint8_t* pixels, int stride, int rowBytes, int rows);

}  // namespace velmor
