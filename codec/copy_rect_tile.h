#pragma once

// CopyRect: a rectangle moved inside the picture, as six 16-bit values (source x and y,
// destination x and y, width, height). The host's motion matcher writes it.

#include <optional>

#include "codec/tile_decoding.h"

namespace velmor::codec {

inline constexpr size_t kCopyRectBytes = 12;

// Moves the rows (overlap allowed; rows outside the picture are skipped) and returns the
// destination rectangle; nothing for an empty rectangle. `data` holds kCopyRectBytes.
std::optional<TileRecordHeader> DecodeCopyRectTile(HostImageView image, const uint8_t* data);

}  // namespace velmor::codec
