/*
 * Copies a packed block of w * 4-byte rows into the picture one row at a time, because the
 * picture's rows are width * 4 bytes apart.
 */
#include "codec/tile_decoding.h"

#include <cstring>

namespace velmor::codec {

void PutTileRows(HostImageView image, const TileRecordHeader& head, const uint8_t* src) {
    const size_t rowBytes = size_t{head.w} * 4;
    for (uint32_t r = 0; r < head.h; ++r) {
        std::memcpy(image.PixelAt(head.x, head.y + r), src + r * rowBytes, rowBytes);
    }
}

}  // namespace velmor::codec
