/*
 * Paints the YUV 4:2:0 pixels of a video hand-off record by converting them to BGRA in a scratch
 * tile and then copying that tile into the picture.
 */
#include "codec/video_handoff_tile.h"

#include <cstring>

#include "codec/pixel_converters.h"

namespace velmor::codec {

namespace {

// When the converter's buffer size exceeds the payload, as it can for odd sizes, the payload is
// copied into zeroed scratch, so the missing bytes read as 0 instead of past the span.
const uint8_t* PaddedYuv(std::span<const uint8_t> data, uint32_t w, uint32_t h,
                         TileDecodeScratch& scratch) {
    const uint64_t needed = Yuv420BufferSize(static_cast<int>(w), static_cast<int>(h));
    if (data.size() >= needed) {
        return data.data();
    }
    scratch.yuv.assign(needed, 0);
    std::memcpy(scratch.yuv.data(), data.data(), data.size());
    return scratch.yuv.data();
}

}  // namespace

bool DecodeVideoHandoffPixels(HostImageView image, const TileRecordHeader& head,
                              std::span<const uint8_t> data, TileDecodeScratch& scratch) {
    const uint64_t area = uint64_t{head.w} * head.h;
    // The minimum check is w * h * 3 / 2; for example, a 32x32 tile needs 1024 + 512 = 1536 bytes.
    if (data.size() < area + area / 2) {
        return false;
    }
    scratch.tile.resize(area * 4);
    Yuv420ToRgb(PaddedYuv(data, head.w, head.h, scratch), head.w, head.h, scratch.tile.data(),
                head.w * 4);
    PutTileRows(image, head, scratch.tile.data());
    return true;
}

}  // namespace velmor::codec
