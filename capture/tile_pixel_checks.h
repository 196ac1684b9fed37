#pragma once

// Pixel tests of the tile change detection and the keyframe checks. Pictures are BGRA,
// 4 bytes a pixel.

#include <cstdint>

namespace velmor {

// Whether some pixel of two w x rows blocks differs in blue, green or red (alpha is
// ignored). Both blocks have rows `stride` bytes apart. Uses AVX2 where the CPU has it.
bool SimdTileDiffersRgb(const uint8_t* a, const uint8_t* b, int stride, int width, int rows);
// The same, 8 pixels at a time; only for CPUs with AVX2.
bool SimdTileDiffersRgbAvx2(const uint8_t* a, const uint8_t* b, int stride, int width, int rows);

// More than 11 strong edges: neighbouring pixels (left, above, above-left) whose blue,
// green and red differ by 40 or more in sum. Text and window borders have them; photos
// and gradients mostly do not.
bool TileHasSharpEdges(const uint8_t* pixels, int stride, int width, int height);

// Every 32-bit pixel of a w x h block (rows `stride` bytes apart) equals the first,
// alpha included. Uses AVX2 where the CPU has it.
bool TileIsUniform(const uint8_t* tile, int stride, int width, int height);

// Asks the cache for the rows of a w x h block ahead of their use: a tile's rows lie a
// whole picture row apart, each on a page of its own, which the hardware does not guess.
void PrefetchTile(const uint8_t* tile, int stride, int width, int height);
void PrefetchTileForWriting(const uint8_t* tile, int stride, int width, int height);

// Every 32-bit pixel of a w x h block (rows `stride` bytes apart) is 0.
bool TileAllZero(const uint8_t* tile, int stride, int width, int height);
// Some pixel of the block has a non-zero blue, green or red.
bool TileHasColour(const uint8_t* tile, int stride, int width, int height);

// Rows of a packed picture (rows of `width` pixels) whose 32-bit pixels are all 0.
int32_t CountZeroRows(const uint8_t* pixels, int width, int rows);

}  // namespace velmor
