#pragma once

// Yuv16: a full tile as a 16x16 YUV 4:2:0 picture (384 bytes) shown at twice its size.
// The host never writes it; the viewer still paints it, as a video-plane tile.

#include "codec/tile_decoding.h"

namespace velmor::codec {

inline constexpr uint32_t kYuv16Bytes = 384;

// Paints a full tile; `data` holds at least kYuv16Bytes.
void DecodeYuv16Tile(HostImageView image, const TileRecordHeader& head, const uint8_t* data);

}  // namespace velmor::codec
