#pragma once

#include <cstdint>

namespace velmor::codec {

// Full-range (JPEG coefficient) YUV 4:2:0 from B, G, R, A pixels; alpha is ignored.
// The camera path is full range end to end: the VP8 stream carries no range, and the
// receiver turns pictures back with libyuv's J420ToARGB. libyuv's own forward
// converter rounds differently, so this one is ours and carries a name of its own.
// The U and V planes have ceil(width / 2) by ceil(height / 2) samples; an odd last
// column or row is averaged with itself. Returns 0, or -1 for a missing buffer or a
// width or height that is not positive.
int BgraToJ420(const uint8_t* bgra, int bgraStride, uint8_t* y, int yStride, uint8_t* u,
               int uStride, uint8_t* v, int vStride, int width, int height);

}  // namespace velmor::codec
