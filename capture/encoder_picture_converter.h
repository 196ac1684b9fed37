#pragma once

#include <cstdint>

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

}  // namespace velmor
