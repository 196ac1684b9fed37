/*
 * Converts packed B, G, R, A pixels to full-range planar YUV 4:2:0 in two passes. The first pass
 * writes one luma sample per pixel; the second writes one U and one V sample per 2x2 block from
 * the block's averaged colour. Each plane's stride is used as given, so rows may be padded, and
 * the caller sizes every buffer.
 */
#include "media/j420_converter.h"

#include <algorithm>
#include <cstddef>

namespace velmor::codec {

namespace {

// The weights 77, 150 and 29 sum to 256, so white gives (256 x 255 + 128) >> 8 = 255 and black
// gives 0; adding 128 rounds to nearest.
uint8_t Luma(const uint8_t* pixel) {
    return static_cast<uint8_t>((77 * pixel[2] + 150 * pixel[1] + 29 * pixel[0] + 128) >> 8);
}

// Right shifts of negative values are arithmetic in C++20, which the chroma sums need.
uint8_t Chroma(int weighted) {
    // The U and V weights each sum to 0, so any grey gives 128. At the extremes, 32640 gives 128 +
    // 128 = 256, which is clamped to 255, while -32640 gives (-32512 >> 8) + 128 = 1, so no lower
    // clamp is needed.
    return static_cast<uint8_t>(std::min(((weighted + 128) >> 8) + 128, 255));
}

}  // namespace

int BgraToJ420(const uint8_t* bgra, int bgraStride, uint8_t* y, int yStride, uint8_t* u,
               int uStride, uint8_t* v, int vStride, int width, int height) {
    if (!bgra || !y || !u || !v || width <= 0 || height <= 0) {
        return -1;
    }
    for (int row = 0; row < height; ++row) {
        const uint8_t* source = bgra + static_cast<std::ptrdiff_t>(row) * bgraStride;
        uint8_t* luma = y + static_cast<std::ptrdiff_t>(row) * yStride;
        for (int column = 0; column < width; ++column) {
            luma[column] = Luma(source + 4 * column);
        }
    }
    for (int k = 0; k < (height + 1) / 2; ++k) {
        const uint8_t* top = bgra + static_cast<std::ptrdiff_t>(2 * k) * bgraStride;
        // For an odd height, the last chroma row pairs the last pixel row with itself.
        const uint8_t* bottom =
            bgra + static_cast<std::ptrdiff_t>(std::min(2 * k + 1, height - 1)) * bgraStride;
        for (int j = 0; j < (width + 1) / 2; ++j) {
            const int left = 8 * j;
            // left is the byte offset of pixel 2j, and right is that of pixel 2j + 1 clamped to
            // the last pixel; for example, width 5 and j 2 give left 16 and right 16.
            const int right = 4 * std::min(2 * j + 1, width - 1);
            int average[3];
            for (int channel = 0; channel < 3; ++channel) {
                // The rounded mean of one channel over the four pixels; adding 2 rounds halves up.
                average[channel] = (top[left + channel] + top[right + channel] +
                                    bottom[left + channel] + bottom[right + channel] + 2) >>
                                   2;
            }
            const int b = average[0], g = average[1], r = average[2];
            u[static_cast<std::ptrdiff_t>(k) * uStride + j] = Chroma(128 * b - 85 * g - 43 * r);
            v[static_cast<std::ptrdiff_t>(k) * vStride + j] = Chroma(128 * r - 107 * g - 21 * b);
        }
    }
    return 0;
}

}  // namespace velmor::codec
