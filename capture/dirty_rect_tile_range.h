#pragma once

#include <cstdint>

namespace velmor {

// Tiles a rectangle touches, first and last column and row inclusive.
struct TileBox {
    int32_t firstColumn = 0;
    int32_t lastColumn = -1;
    int32_t firstRow = 0;
    int32_t lastRow = -1;
};

// The tiles of a rectangle with exclusive right and bottom edges, clipped to the
// picture; false for an empty grid or a rectangle that lies outside the picture.
bool DirtyRectToTileRange(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t tileSize,
                          int32_t columns, int32_t rows, int32_t width, int32_t height,
                          TileBox& box);

}  // namespace velmor
