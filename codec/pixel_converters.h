#pragma once

// Integer-only pixel converters shared by the host's tile encoder and the viewer's frame
// decoder. Both ends must reach the same bytes independently, so every result is fixed
// to the bit; never replace these with a library's converters of similar name.
//
// BGRA pictures: 4 bytes a pixel in memory order blue, green, red, alpha; rows `stride`
// bytes apart. Planar YUV 4:2:0 of a width x height picture: Y (width*height bytes), U
// from width*height, V from width*height + width*height/4; the chroma sample of pixel
// (x, y) has index x/2 + (y/2) * (width/2) in both chroma planes.

#include <cstdint>

#include "protocol/yuv420_layout.h"

namespace velmor {

// Chroma comes from the top-left pixel of each 2x2 block alone (no averaging). `yuv`
// holds at least Yuv420BufferSize(width, height) bytes and does not overlap `bgra`.
// Does nothing when width or height is not positive.
void RgbToYuv420(const uint8_t* bgra, int width, int height, int stride, uint8_t* yuv);

// Writes width x height BGRA pixels with alpha 255.
void Yuv420ToRgb(const uint8_t* yuv, int width, int height, uint8_t* bgra, int stride);

// Bilinear doubling of a 4-byte-per-pixel picture (all four bytes alike), rows packed on
// both sides. Columns and rows of the destination beyond twice the source repeat the
// last doubled column and row. Does nothing unless srcWidth, srcHeight >= 1,
// dstWidth >= 2 * srcWidth and dstHeight >= 2 * srcHeight.
void Upsample2xRgba(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                    int dstHeight);

}  // namespace velmor
