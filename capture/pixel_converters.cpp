/*
 * Converts between packed four-byte pixels (blue, green, red, alpha) and a YUV 4:2:0 buffer, and
 * enlarges a tightly packed four-byte image to twice its size. The buffer holds width*height luma
 * bytes, then U, then V a quarter of the area later, with chroma rows width/2 bytes apart.
 * RgbToYuv420 and Yuv420ToRgb rely on that layout, and Yuv420BufferSize gives how many bytes the
 * forward conversion can touch.
 */
#include "capture/pixel_converters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velmor {

namespace {

// StoreBgra's sums go below 0 and above 255 for saturated colours, so each channel is clamped
// here.
inline uint8_t Clamp255(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Loops below keep one pixel's work free of branches and of cross-iteration state so the
// compiler can vectorise them; their results must stay identical to the plain formulas.

void LumaRow(const uint8_t* __restrict row, int width, uint8_t* __restrict luma) {
    for (int x = 0; x < width; ++x) {
        const int b = row[4 * x + 0];
        const int g = row[4 * x + 1];
        const int r = row[4 * x + 2];
        // Black gives (128 >> 8) + 16 = 16; white gives (220 * 255 + 128) >> 8 = 219, plus 16 is
        // 235.
        luma[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    }
}

// One sample per 2x2 block, taken from its top-left pixel. The U and V planes may share
// bytes for some odd sizes; the loop keeps the order U then V for each sample so the
// later write wins exactly as in a plain pixel-by-pixel pass.
void ChromaRow(const uint8_t* row, int samples, uint8_t* u, uint8_t* v) {
    for (int i = 0; i < samples; ++i) {
        const int b = row[8 * i + 0];
        const int g = row[8 * i + 1];
        const int r = row[8 * i + 2];
        // For any grey the weights sum to zero, so both U and V come out as (128 >> 8) + 128 =
        // 128.
        u[i] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        v[i] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
}

inline void StoreBgra(uint8_t* out, int luma, int cb, int cr) {
    // Luma below 16 is treated as 16, and 298 * 16 - 4640 = 128 is the rounding half: luma 16 with
    // neutral chroma gives 128 >> 8 = 0, luma 235 gives 65390 >> 8 = 255.
    const int y = 298 * std::max(luma, 16) - 4640;
    out[0] = Clamp255((y + 516 * cb) >> 8);
    out[1] = Clamp255((y - 100 * cb - 208 * cr) >> 8);
    out[2] = Clamp255((y + 409 * cr) >> 8);
    out[3] = 255;
}

void BgraRow(const uint8_t* __restrict luma, const uint8_t* __restrict u,
             const uint8_t* __restrict v, int width, uint8_t* __restrict out) {
    // Each pair of pixels shares one U and V sample; an odd width leaves one last pixel that reads
    // the sample after the pairs.
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        const int cb = u[i] - 128;
        const int cr = v[i] - 128;
        StoreBgra(out + 8 * i, luma[2 * i], cb, cr);
        StoreBgra(out + 8 * i + 4, luma[2 * i + 1], cb, cr);
    }
    if (width % 2 != 0) {
        StoreBgra(out + 4 * (width - 1), luma[width - 1], u[pairs] - 128, v[pairs] - 128);
    }
}

// The average of two and of four bytes, rounded half up, for every byte of a pixel.
inline void Average2(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<uint8_t>((a[k] + b[k] + 1) >> 1);
    }
}

inline void Average4(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                     uint8_t* out) {
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k] + 2) >> 2);
    }
}

}  // namespace

uint64_t Yuv420BufferSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const uint64_t area = uint64_t(width) * uint64_t(height);
    const uint64_t chromaExtent =
        uint64_t((width - 1) / 2) + uint64_t((height - 1) / 2) * uint64_t(width / 2) + 1;
    return area + area / 4 + chromaExtent;
}

void RgbToYuv420(const uint8_t* bgra, int width, int height, int stride, uint8_t* yuv) {
    if (width <= 0 || height <= 0 || bgra == nullptr || yuv == nullptr) {
        return;
    }
    const size_t area = size_t(width) * size_t(height);
    uint8_t* u = yuv + area;
    uint8_t* v = u + area / 4;
    const size_t chromaRow = size_t(width / 2);
    const int samplesPerRow = (width + 1) / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bgra + ptrdiff_t(y) * stride;
        LumaRow(row, width, yuv + size_t(y) * size_t(width));
        // Only even rows write chroma; odd rows contribute luma only.
        if (y % 2 == 0) {
            const size_t base = size_t(y / 2) * chromaRow;
            ChromaRow(row, samplesPerRow, u + base, v + base);
        }
    }
}

void Yuv420ToRgb(const uint8_t* yuv, int width, int height, uint8_t* bgra, int stride) {
    if (width <= 0 || height <= 0 || yuv == nullptr || bgra == nullptr) {
        return;
    }
    const size_t area = size_t(width) * size_t(height);
    const uint8_t* u = yuv + area;
    const uint8_t* v = u + area / 4;
    const size_t chromaRow = size_t(width / 2);
    for (int y = 0; y < height; ++y) {
        // Rows 2k and 2k + 1 read the same chroma row k.
        const size_t base = size_t(y / 2) * chromaRow;
        BgraRow(yuv + size_t(y) * size_t(width), u + base, v + base, width,
                bgra + ptrdiff_t(y) * stride);
    }
}

void Upsample2xRgba(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                    int dstHeight) {
    // The destination must be at least twice the source in each direction; otherwise nothing is
    // written.
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 ||
        dstWidth / 2 < srcWidth || dstHeight / 2 < srcHeight) {
        return;
    }
    const size_t srcRowBytes = size_t(srcWidth) * 4;
    const size_t dstRowBytes = size_t(dstWidth) * 4;
    auto pixel = [&](int column, int row) { return src + size_t(row) * srcRowBytes + 4 * column; };
    for (int y = 0; y < 2 * srcHeight; ++y) {
        const int sy = y / 2;
        // At the bottom and right edges the neighbour is the pixel itself, so the interpolated
        // copy there equals the original.
        const int sy1 = std::min(sy + 1, srcHeight - 1);
        uint8_t* out = dst + size_t(y) * dstRowBytes;
        for (int sx = 0; sx < srcWidth; ++sx) {
            const int sx1 = std::min(sx + 1, srcWidth - 1);
            uint8_t* even = out + 8 * sx;
            if (y % 2 == 0) {
                std::memcpy(even, pixel(sx, sy), 4);
                // Averages round half up: 10 and 11 give (21 + 1) >> 1 = 11, and 1, 2, 2, 2 give
                // (7 + 2) >> 2 = 2.
                Average2(pixel(sx, sy), pixel(sx1, sy), even + 4);
            } else {
                Average2(pixel(sx, sy), pixel(sx, sy1), even);
                Average4(pixel(sx, sy), pixel(sx1, sy), pixel(sx, sy1), pixel(sx1, sy1), even + 4);
            }
        }
        const uint8_t* lastDoubled = out + 4 * (2 * srcWidth - 1);
        // Columns past twice the source width repeat the last doubled pixel, and rows past twice
        // the source height repeat the last doubled row.
        for (int x = 2 * srcWidth; x < dstWidth; ++x) {
            std::memcpy(out + 4 * x, lastDoubled, 4);
        }
    }
    const uint8_t* lastRow = dst + size_t(2 * srcHeight - 1) * dstRowBytes;
    for (int y = 2 * srcHeight; y < dstHeight; ++y) {
        std::memcpy(dst + size_t(y) * dstRowBytes, lastRow, dstRowBytes);
    }
}

}  // namespace velmor
