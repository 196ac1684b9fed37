#pragma once

// Decoding one tile record's data into the viewer's copy of the host picture, and the
// plane hand-off that follows it: exact for content decoded losslessly, video for
// content the host lends to the video plane. The caller has walked, bounds-checked and
// stale-checked the record, so its rectangle lies inside the picture.

#include <cstdint>
#include <vector>

#include "protocol/tile_frame_format.h"
#include "protocol/tile_frame_reader.h"

namespace velmor {

// The host picture: BGRA, rows width * 4 bytes apart.
struct HostImageView {
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

enum class HandOffKind : uint8_t { None, Exact, Video };

struct TileHandOff {
    HandOffKind kind = HandOffKind::None;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t w = 0;
    uint16_t h = 0;
    uint64_t generation = 0;  // for a video hand-off; 0 hands nothing to video
};

// Buffers reused across records so the decoder allocates nothing per tile.
struct TileDecodeScratch {
    std::vector<uint8_t> tile;
    std::vector<uint8_t> yuv;
    std::vector<uint8_t> residual;
};

TileHandOff DecodeTileRecord(HostImageView image, const TileRecordView& record,
                             const FrameHeader& header, TileDecodeScratch& scratch);

}  // namespace velmor
