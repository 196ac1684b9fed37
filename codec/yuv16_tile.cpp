/*
 * Paints a Yuv16 record: the 384 bytes of a 16x16 YUV 4:2:0 picture become a 16x16 BGRA block, and
 * each small pixel fills a 2x2 square of the 32x32 tile.
 */
#include "codec/yuv16_tile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/pixel_converters.h"

namespace velmor::codec {

void DecodeYuv16Tile(HostImageView image, const TileRecordHeader& head, const uint8_t* data) {
    constexpr uint32_t kSide = kTileSize / 2;
    std::array<uint8_t, kSide * kSide * 4> small;
    Yuv420ToRgb(data, kSide, kSide, small.data(), kSide * 4);
    for (uint32_t py = 0; py < kTileSize; ++py) {
        uint8_t* row = image.PixelAt(head.x, head.y + py);
        // For py below 32, py / 2 is at most 15, so the min only guards the index; py 31 reads
        // small row 15.
        const uint32_t sy = std::min(py / 2, kSide - 1);
        for (uint32_t px = 0; px < kTileSize; ++px) {
            const uint32_t sx = std::min(px / 2, kSide - 1);
            std::memcpy(row + px * 4, small.data() + (sy * kSide + sx) * 4, 4);
        }
    }
}

}  // namespace velmor::codec
