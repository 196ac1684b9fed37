#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/tile_codec.h"

namespace velmor {

// The size of the captured picture and of its grid of 32-pixel tiles. A value: the
// session keeps one under its frame locks and publishes the size for other threads.
struct CaptureGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameBytes = 0;  // the picture's bytes, four per pixel, rows unpadded
    uint32_t tileColumns = 0;
    uint32_t tileRows = 0;

    static CaptureGeometry Of(uint32_t width, uint32_t height);

    uint32_t Tiles() const { return tileColumns * tileRows; }
    size_t TileIndex(uint32_t column, uint32_t row) const {
        return size_t(row) * tileColumns + column;
    }
    // The job of tile `index` over a captured picture and the reference, both of this size;
    // the last column and row are cut to the picture.
    codec::TileCodecJob TileJob(uint32_t index, const uint8_t* picture, uint8_t* reference) const;
};

}  // namespace velmor
