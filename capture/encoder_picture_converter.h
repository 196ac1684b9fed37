#pragma once

#include <cstdint>
#include <vector>

#include "capture/bgra_picture_view.h"

struct AVFrame;

namespace velmor {

// 4:2:0 needs even sizes: an odd width or height is coded one pixel larger.
inline uint32_t EvenCodedSize(uint32_t size) {
    return size + (size & 1);
}

// Converts the picture into the frame's full-range (JPEG) BT.601 YUV 4:2:0 planes.
// The frame must be writable and EvenCodedSize of the picture; an odd last column or
// row is repeated into the padding so the coded edge stays smooth.
bool ConvertBgraToFullRangeI420(const BgraPictureView& picture, AVFrame& frame);

// 16x16 macroblocks over the coded size, row after row.
inline uint32_t MacroblockCount(uint32_t size) {
    return (EvenCodedSize(size) + 15) / 16;
}

// Brings planes that hold the conversion of `previous` (a picture of the same size and
// stride) up to `picture`: only the macroblocks whose pixels differ are converted, and
// `unchanged` gets one byte per macroblock, 1 where the pixels are the same. The planes
// then equal a whole conversion of `picture`. Without `previous` the whole picture is
// converted and no macroblock counts as unchanged.
bool ConvertChangedMacroblocks(const BgraPictureView& picture, const uint8_t* previous,
                               AVFrame& frame, std::vector<uint8_t>& unchanged);

}  // namespace velmor
