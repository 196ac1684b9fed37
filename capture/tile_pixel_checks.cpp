#include "capture/tile_pixel_checks.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codec/cpu_features.h"

namespace velmor {

namespace {

constexpr uint32_t kRgbMask = 0x00FFFFFFu;

uint32_t Pixel(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

bool PixelsDifferRgb(const uint8_t* a, const uint8_t* b, int from, int to) {
    for (int x = from; x < to; ++x) {
        if (((Pixel(a + 4 * x) ^ Pixel(b + 4 * x)) & kRgbMask) != 0) {
            return true;
        }
    }
    return false;
}

bool RowDiffersSse(const uint8_t* a, const uint8_t* b, int width) {
    const __m128i mask = _mm_set1_epi32(static_cast<int>(kRgbMask));
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * x));
        const __m128i diff = _mm_and_si128(_mm_xor_si128(va, vb), mask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) {
            return true;
        }
    }
    return PixelsDifferRgb(a, b, x, width);
}

int ColourDistance(const uint8_t* p, const uint8_t* q) {
    return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
}

}  // namespace

__attribute__((target("avx2"))) bool SimdTileDiffersRgbAvx2(const uint8_t* a, const uint8_t* b,
                                                            int stride, int width, int rows) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(kRgbMask));
    for (int row = 0; row < rows; ++row) {
        const uint8_t* ra = a + ptrdiff_t(row) * stride;
        const uint8_t* rb = b + ptrdiff_t(row) * stride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + 4 * x));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + 4 * x));
            if (!_mm256_testz_si256(_mm256_xor_si256(va, vb), mask)) {
                return true;
            }
        }
        if (PixelsDifferRgb(ra, rb, x, width)) {
            return true;
        }
    }
    return false;
}

bool SimdTileDiffersRgb(const uint8_t* a, const uint8_t* b, int stride, int width, int rows) {
    if (HasAvx2Support()) {
        return SimdTileDiffersRgbAvx2(a, b, stride, width, rows);
    }
    for (int row = 0; row < rows; ++row) {
        if (RowDiffersSse(a + ptrdiff_t(row) * stride, b + ptrdiff_t(row) * stride, width)) {
            return true;
        }
    }
    return false;
}

bool TileHasSharpEdges(const uint8_t* pixels, int stride, int width, int height) {
    if (width <= 0) {
        return false;
    }
    constexpr int kEdgeStrength = 40;
    constexpr int kEdgesBeforeSharp = 10;
    int edges = 0;
    // True on the edge that takes the count past kEdgesBeforeSharp + 1.
    auto edge = [&](const uint8_t* p, const uint8_t* q) {
        if (ColourDistance(p, q) < kEdgeStrength) {
            return false;
        }
        if (edges > kEdgesBeforeSharp) {
            return true;
        }
        ++edges;
        return false;
    };
    for (int x = 1; x < width; ++x) {
        if (edge(pixels + 4 * x, pixels + 4 * (x - 1))) {
            return true;
        }
    }
    for (int y = 1; y < height; ++y) {
        const uint8_t* row = pixels + ptrdiff_t(y) * stride;
        const uint8_t* above = row - stride;
        if (edge(row, above)) {
            return true;
        }
        for (int x = 1; x < width; ++x) {
            const uint8_t* p = row + 4 * x;
            if (edge(p, p - 4) || edge(p, above + 4 * x) || edge(p, above + 4 * (x - 1))) {
                return true;
            }
        }
    }
    return false;
}

bool TileAllZero(const uint8_t* tile, int stride, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int column = 0; column < width; ++column) {
            if (Pixel(line + 4 * column) != 0) {
                return false;
            }
        }
    }
    return true;
}

bool TileHasColour(const uint8_t* tile, int stride, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int column = 0; column < width; ++column) {
            if ((Pixel(line + 4 * column) & kRgbMask) != 0) {
                return true;
            }
        }
    }
    return false;
}

int32_t CountZeroRows(const uint8_t* pixels, int width, int rows) {
    if (pixels == nullptr || width <= 0 || rows <= 0) {
        return 0;
    }
    int32_t zeroRows = 0;
    const size_t rowBytes = size_t(width) * 4;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* line = pixels + size_t(row) * rowBytes;
        bool allZero = true;
        for (size_t i = 0; i < rowBytes && allZero; ++i) {
            allZero = line[i] == 0;
        }
        zeroRows += allZero ? 1 : 0;
    }
    return zeroRows;
}

}  // namespace velmor
