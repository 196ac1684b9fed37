/*
 * Decodes a CopyRect record by moving pixel rows inside the picture, then returns the destination
 * rectangle as a record header so the caller learns which area changed.
 */
#include "codec/copy_rect_tile.h"

#include <cstring>

namespace velmor::codec {

std::optional<TileRecordHeader> DecodeCopyRectTile(HostImageView image, const uint8_t* p) {
    const uint32_t sx = LoadTileU16(p), sy = LoadTileU16(p + 2);
    const uint32_t dx = LoadTileU16(p + 4), dy = LoadTileU16(p + 6);
    const uint32_t w = LoadTileU16(p + 8), h = LoadTileU16(p + 10);
    if (w == 0 || h == 0) {
        return std::nullopt;
    }
    const bool columnsFit = sx + w <= image.width && dx + w <= image.width;
    // When the source lies at or below the destination, rows go top-down, otherwise bottom-up, so
    // an overlapping row is read before it is overwritten; memmove handles overlap within a row.
    const bool topDown = sy >= dy;
    for (uint32_t i = 0; columnsFit && i < h; ++i) {
        const uint32_t r = topDown ? i : h - 1 - i;
        if (sy + r >= image.height || dy + r >= image.height) {
            continue;
        }
        std::memmove(image.PixelAt(dx, dy + r), image.PixelAt(sx, sy + r), size_t{w} * 4);
    }
    TileRecordHeader destination;
    destination.mode = TileMode::CopyRect;
    destination.x = static_cast<uint16_t>(dx);
    destination.y = static_cast<uint16_t>(dy);
    destination.w = static_cast<uint16_t>(w);
    destination.h = static_cast<uint16_t>(h);
    return destination;
}

}  // namespace velmor::codec
