#pragma once

// What every per-tile decoder shares: the picture it paints into and the buffers it
// reuses. Each mode's decoder sits beside that mode's encoder; a decoder paints the
// record's pixels and returns false when the record cannot be painted. The caller has
// walked and bounds-checked the record, so its rectangle lies inside the picture.

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/tile_frame_format.h"

namespace velmor::codec {

// The viewer's copy of the host picture: BGRA, rows width * 4 bytes apart.
struct HostImageView {
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;

    uint8_t* PixelAt(uint32_t x, uint32_t y) const { return pixels + (size_t{y} * width + x) * 4; }
};

// Buffers reused across records so decoding allocates nothing per tile.
struct TileDecodeScratch {
    std::vector<uint8_t> tile;
    std::vector<uint8_t> yuv;
    std::vector<uint8_t> residual;
};

// Copies head.h rows of head.w packed pixels from `src` to the record's place.
void PutTileRows(HostImageView image, const TileRecordHeader& head, const uint8_t* src);

// A little-endian 16-bit value of a record's payload.
inline uint16_t LoadTileU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace velmor::codec
