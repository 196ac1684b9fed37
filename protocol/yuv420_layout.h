#pragma once

// The YUV 4:2:0 buffer layout both ends share: a full-size luma plane, then the two
// chroma planes, where pixel (x, y) has chroma index x/2 + (y/2) * (width/2).

#include <cstdint>

namespace velmor {

// Bytes of a YUV 4:2:0 buffer that the converters read or write for a width x height
// picture: width*height*3/2 for even sizes, more for some odd ones. 0 for empty sizes.
uint64_t Yuv420BufferSize(int width, int height);

}  // namespace velmor
