#pragma once

// VideoHandoff: a tile the host lends to the video plane. Its payload is empty, or the
// generation it was lent at, or the tile's YUV 4:2:0 pixels to show until the video
// covers it.

#include <span>

#include "codec/tile_decoding.h"

namespace velmor::codec {

// Paints the YUV pixels of a hand-off record that carries them; false when the payload
// is shorter than w * h * 3 / 2. Odd sizes read a little past that; the missing bytes
// read as 0.
bool DecodeVideoHandoffPixels(HostImageView image, const TileRecordHeader& head,
                              std::span<const uint8_t> data, TileDecodeScratch& scratch);

}  // namespace velmor::codec
