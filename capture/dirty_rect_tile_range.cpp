/*
 * Clips a rectangle with exclusive right and bottom edges to the picture and returns the inclusive
 * tiles it touches. For example, x 10 to 70 with 32-pixel tiles gives columns 0 to 2.
 */
#include "capture/dirty_rect_tile_range.h"

#include <algorithm>

namespace velmor {

bool DirtyRectToTileRange(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t tileSize,
                          int32_t columns, int32_t rows, int32_t width, int32_t height,
                          TileBox& box) {
    if (rows <= 0 || columns <= 0 || tileSize <= 0) {
        return false;
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    if (x0 >= x1 || y0 >= y1) {
        return false;
    }
    box.firstColumn = x0 / tileSize;
    // x1 - 1 turns the exclusive edge inclusive, and the min keeps the result inside the grid.
    box.lastColumn = std::min((x1 - 1) / tileSize, columns - 1);
    box.firstRow = y0 / tileSize;
    box.lastRow = std::min((y1 - 1) / tileSize, rows - 1);
    return box.firstColumn <= box.lastColumn && box.firstRow <= box.lastRow;
}

}  // namespace velmor
