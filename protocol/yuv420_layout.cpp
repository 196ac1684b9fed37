/*
 * Sizes a 4:2:0 buffer as luma area plus a quarter area plus the chroma extent reached by the
 * bottom-right pixel. For a 3 x 3 picture that is 9 + 2 + 3 = 14 bytes.
 */
#include "protocol/yuv420_layout.h"

namespace velmor {

uint64_t Yuv420BufferSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const uint64_t area = uint64_t(width) * uint64_t(height);
    const uint64_t chromaExtent =
        uint64_t((width - 1) / 2) + uint64_t((height - 1) / 2) * uint64_t(width / 2) + 1;
    return area + area / 4 + chromaExtent;
}

}  // namespace velmor
