#pragma once

// Decoding one tile record into the viewer's copy of the host picture, and the plane
// hand-off that follows it: exact for content decoded losslessly, video for content the
// host lends to the video plane. Each mode's pixels are painted by its decoder in
// codec/; this picks the decoder and the hand-off. The caller has walked, bounds-checked
// and stale-checked the record, so its rectangle lies inside the picture.

#include <cstdint>

#include "codec/tile_decoding.h"
#include "protocol/tile_frame_format.h"
#include "protocol/tile_frame_reader.h"

namespace velmor {

using codec::HostImageView;
using codec::TileDecodeScratch;

enum class HandOffKind : uint8_t { None, Exact, Video };

struct TileHandOff {
    HandOffKind kind = HandOffKind::None;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t w = 0;
    uint16_t h = 0;
    uint64_t generation = 0;  // for a video hand-off; 0 hands nothing to video
};

TileHandOff DecodeTileRecord(HostImageView image, const TileRecordView& record,
                             const FrameHeader& header, TileDecodeScratch& scratch);

}  // namespace velmor
