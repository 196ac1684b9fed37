#include "codec/pixel_converters.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace velmor {

// Pixels are written as little-endian 16-bit halves (blue and green, red and alpha).
static_assert(std::endian::native == std::endian::little);

namespace {

// Loops below keep one pixel's work free of branches and of cross-iteration state so the
// compiler can vectorise them; their results must stay identical to the plain formulas.
// The row loops are also built for AVX2 and picked at load time where the CPU has it.
#define VELMOR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

struct Colours {
    uint16_t blue, green, red;
};

// A pixel read as two 16-bit halves (blue and green, red and alpha), which the compiler
// splits more cheaply than four separate bytes.
inline Colours LoadColours(const uint8_t* pixel) {
    uint16_t blueGreen, redAlpha;
    std::memcpy(&blueGreen, pixel, 2);
    std::memcpy(&redAlpha, pixel + 2, 2);
    return {static_cast<uint16_t>(blueGreen & 0xFF), static_cast<uint16_t>(blueGreen >> 8),
            static_cast<uint16_t>(redAlpha & 0xFF)};
}

// The sums below are taken modulo 2^16: their true values fit 16 bits (luma at most
// 56,228 unsigned, chroma within +-28,688 signed), so the wrap-around is exact and lets
// the compiler use 16-bit lanes.
VELMOR_VECTOR_CLONES void LumaRow(const uint8_t* __restrict row, int width,
                                  uint8_t* __restrict luma) {
    for (int x = 0; x < width; ++x) {
        const auto [b, g, r] = LoadColours(row + 4 * x);
        const auto sum = static_cast<uint16_t>(66 * r + 129 * g + 25 * b + 128);
        luma[x] = static_cast<uint8_t>((sum >> 8) + 16);
    }
}

// One sample per 2x2 block, taken from its top-left pixel. The U and V planes may share
// bytes for some odd sizes; the loop keeps the order U then V for each sample so the
// later write wins exactly as in a plain pixel-by-pixel pass.
VELMOR_VECTOR_CLONES void ChromaRow(const uint8_t* row, int samples, uint8_t* u, uint8_t* v) {
    for (int i = 0; i < samples; ++i) {
        const auto [ub, ug, ur] = LoadColours(row + 8 * i);
        const auto b = static_cast<int16_t>(ub);
        const auto g = static_cast<int16_t>(ug);
        const auto r = static_cast<int16_t>(ur);
        const auto uSum = static_cast<int16_t>(-38 * r - 74 * g + 112 * b + 128);
        const auto vSum = static_cast<int16_t>(112 * r - 94 * g - 18 * b + 128);
        u[i] = static_cast<uint8_t>((uSum >> 8) + 128);
        v[i] = static_cast<uint8_t>((vSum >> 8) + 128);
    }
}

// Pixels of a row go in chunks: first each pixel's chroma terms, then the per-pixel work,
// both plain element-wise loops. Everything fits 16-bit lanes exactly: with Y' = max(Y, 16)
// and a chroma term T (offset included) split as T = 256 * hi + lo, lo in 0..255,
//   (298 * Y' + T) >> 8  ==  Y' + hi + ((42 * Y' + lo) >> 8)
// because 298 * Y' = 256 * Y' + 42 * Y' and whole multiples of 256 leave the shift intact.
constexpr int kRowChunk = 256;

// One colour's chroma terms for each pixel of a chunk, summed modulo 2^16 as above.
struct ChromaTerms {
    uint16_t hi[kRowChunk + 1];
    uint16_t lo[kRowChunk + 1];

    // term = 256 * whole + part; both halves fit 16 bits where the term itself does not.
    void SetPair(int j, int whole, int part) {
        const auto p = static_cast<int16_t>(part);
        hi[2 * j] = hi[2 * j + 1] = static_cast<uint16_t>(whole + (p >> 8));
        lo[2 * j] = lo[2 * j + 1] = static_cast<uint16_t>(p & 0xFF);
    }
    uint8_t Colour(int k, uint16_t luma, uint16_t luma42) const {
        const uint16_t carry = static_cast<uint16_t>(luma42 + lo[k]) >> 8;
        const auto value = static_cast<int16_t>(luma + hi[k] + carry);
        return static_cast<uint8_t>(std::clamp<int16_t>(value, 0, 255));
    }
};

// The chroma terms of one chunk of a chroma row, shared by its two picture rows. Chunks
// start at even pixels, so each chroma sample serves entries 2j and 2j + 1; the spare
// entry takes the second half of the last pair of an odd-width row.
struct ChunkTerms {
    ChromaTerms blue, green, red;

    void Fill(const uint8_t* __restrict u, const uint8_t* __restrict v, int count) {
        // 516 * cb - 4640, -100 * cb - 208 * cr - 4640 and 409 * cr - 4640, each split
        // into a multiple of 256 and a part within +-24,224.
        for (int j = 0; j < (count + 1) / 2; ++j) {
            const auto cb = static_cast<int16_t>(u[j] - 128);
            const auto cr = static_cast<int16_t>(v[j] - 128);
            blue.SetPair(j, 2 * cb, 4 * cb - 4640);
            green.SetPair(j, -cr, -100 * cb + 48 * cr - 4640);
            red.SetPair(j, cr, 153 * cr - 4640);
        }
    }

    void Paint(const uint8_t* __restrict luma, int count, uint8_t* __restrict out) const {
        for (int k = 0; k < count; ++k) {
            const uint16_t y = std::max<uint16_t>(luma[k], 16);
            const auto y42 = static_cast<uint16_t>(42 * y);
            const auto blueGreen =
                static_cast<uint16_t>(blue.Colour(k, y, y42) | (green.Colour(k, y, y42) << 8));
            const auto redAlpha = static_cast<uint16_t>(red.Colour(k, y, y42) | 0xFF00);
            std::memcpy(out + 4 * k, &blueGreen, 2);
            std::memcpy(out + 4 * k + 2, &redAlpha, 2);
        }
    }
};

// `rows` (1 or 2) picture rows that share one chroma row.
VELMOR_VECTOR_CLONES void BgraRows(const uint8_t* luma, const uint8_t* u, const uint8_t* v,
                                   int width, int rows, uint8_t* out, int stride) {
    ChunkTerms terms;
    for (int start = 0; start < width; start += kRowChunk) {
        const int count = std::min(kRowChunk, width - start);
        terms.Fill(u + start / 2, v + start / 2, count);
        for (int row = 0; row < rows; ++row) {
            terms.Paint(luma + size_t(row) * size_t(width) + start, count,
                        out + ptrdiff_t(row) * stride + 4 * start);
        }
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
    for (int y = 0; y < height; y += 2) {
        const size_t base = size_t(y / 2) * chromaRow;
        BgraRows(yuv + size_t(y) * size_t(width), u + base, v + base, width,
                 std::min(2, height - y), bgra + ptrdiff_t(y) * stride, stride);
    }
}

void Upsample2xRgba(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                    int dstHeight) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 ||
        dstWidth / 2 < srcWidth || dstHeight / 2 < srcHeight) {
        return;
    }
    const size_t srcRowBytes = size_t(srcWidth) * 4;
    const size_t dstRowBytes = size_t(dstWidth) * 4;
    auto pixel = [&](int column, int row) { return src + size_t(row) * srcRowBytes + 4 * column; };
    for (int y = 0; y < 2 * srcHeight; ++y) {
        const int sy = y / 2;
        const int sy1 = std::min(sy + 1, srcHeight - 1);
        uint8_t* out = dst + size_t(y) * dstRowBytes;
        for (int sx = 0; sx < srcWidth; ++sx) {
            const int sx1 = std::min(sx + 1, srcWidth - 1);
            uint8_t* even = out + 8 * sx;
            if (y % 2 == 0) {
                std::memcpy(even, pixel(sx, sy), 4);
                Average2(pixel(sx, sy), pixel(sx1, sy), even + 4);
            } else {
                Average2(pixel(sx, sy), pixel(sx, sy1), even);
                Average4(pixel(sx, sy), pixel(sx1, sy), pixel(sx, sy1), pixel(sx1, sy1), even + 4);
            }
        }
        const uint8_t* lastDoubled = out + 4 * (2 * srcWidth - 1);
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
