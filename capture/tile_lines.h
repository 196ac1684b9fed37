#pragma once

#include <array>
#include <cstdint>

#include "protocol/tile_frame_format.h"

namespace velmor {

// A hash of each pixel row and each pixel column of a tile: which lines a change of the
// tile touched, told without keeping its pixels.
struct TileLines {
    std::array<uint32_t, kTileSize> rows{};
    std::array<uint32_t, kTileSize> columns{};
};

// Lines of a tile, one bit each (bit 0 the top row, the left column).
struct LineMask {
    uint32_t rows = 0;
    uint32_t columns = 0;
};

// The lines of the `w` x `h` tile at `pixels` (BGRA, `stride` bytes a row).
TileLines HashTileLines(const uint8_t* pixels, int stride, int w, int h);

// The rows and columns whose hashes differ.
LineMask DifferingLines(const TileLines& before, const TileLines& now);
// The rows and columns in which some pixel of two `w` x `h` tiles, both `stride` bytes a
// row, differs in blue, green or red (alpha is ignored, as the change detector does).
LineMask DifferingLines(const uint8_t* before, const uint8_t* now, int stride, int w, int h);
// Every line of a `w` x `h` tile.
LineMask AllLines(int w, int h);

// A change that touched only lines an earlier change of the same drawing left alone, in
// rows (a picture put in bands from the top) or in columns (put side by side), continues
// that drawing; it is no sign of motion. One line of overlap is allowed: a picture scaled
// down mixes the lines on each side of a band's edge into one.
bool ContinuesDrawing(const LineMask& change, const LineMask& drawn);

}  // namespace velmor
