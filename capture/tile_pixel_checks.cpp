/*
 * Pixel tests on BGRA blocks whose rows lie `stride` bytes apart: RGB difference of two blocks,
 * strong-edge counting, uniformity, all-zero and colour tests, zero-row counts, and cache
 * prefetch. The difference, edge and uniformity tests pick an AVX2 path at run time through
 * HasAvx2Support. Otherwise they run an SSE or scalar loop that gives the same answer. Vector
 * loops take 4 or 8 pixels at a time and hand each row's remainder to a scalar loop.
 */
#include "capture/tile_pixel_checks.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codec/cpu_features.h"

namespace velmor {

namespace {

// A pixel loaded little-endian holds blue in its low byte and alpha in its high byte, so this mask
// keeps blue, green and red.
constexpr uint32_t kRgbMask = 0x00FFFFFFu;

// memcpy reads the 4 bytes at any alignment.
uint32_t Pixel(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Tests the pixels in [from, to), the scalar tail of the vector loops.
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
        // cmpeq sets a byte to 0xFF where the masked difference is zero, so the mask is 0xFFFF
        // only when all 16 bytes match. Example: width 10 runs blocks at 0 and 4, then pixels 8
        // and 9 in the scalar tail.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) {
            return true;
        }
    }
    return PixelsDifferRgb(a, b, x, width);
}

int ColourDistance(const uint8_t* p, const uint8_t* q) {
    // Sum of the three channel differences, from 0 to 765.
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
            // testz is 1 when the difference ANDed with the mask is all zero, so 0 means some
            // colour byte differs.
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

namespace {

constexpr int kEdgeStrength = 40;
// The edge that takes the count past this many makes a tile sharp.
constexpr int kEdgesBeforeSharp = 10;

bool HasSharpEdgesScalar(const uint8_t* pixels, int stride, int width, int height) {
    int edges = 0;
    // True on the edge that takes the count past kEdgesBeforeSharp + 1.
    auto edge = [&](const uint8_t* p, const uint8_t* q) {
        if (ColourDistance(p, q) < kEdgeStrength) {
            return false;
        }
        // Strong edges count up to 11; the twelfth finds the count past 10 and ends the scan with
        // true.
        if (edges > kEdgesBeforeSharp) {
            return true;
        }
        ++edges;
        return false;
    };
    // The top row has only a left neighbour.
    for (int x = 1; x < width; ++x) {
        if (edge(pixels + 4 * x, pixels + 4 * (x - 1))) {
            return true;
        }
    }
    for (int y = 1; y < height; ++y) {
        const uint8_t* row = pixels + ptrdiff_t(y) * stride;
        const uint8_t* above = row - stride;
        // A row's first pixel has no left or above-left neighbour, only the one above.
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

#define VELMOR_AVX2 __attribute__((target("avx2")))

// The strong edges among the pairs of pixels p[i], q[i] of the lanes `counted` keeps.
VELMOR_AVX2 int StrongEdgesAvx2(const uint8_t* p, const uint8_t* q, __m256i counted) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    // Saturating subtraction both ways leaves |a - b| in one result and 0 in the other, so their
    // OR is the absolute difference per byte; alpha is then masked off.
    const __m256i difference =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)),
                         _mm256_set1_epi32(static_cast<int>(kRgbMask)));
    // Blue + green and red + 0 in 16-bit lanes, then their sum in each pixel's 32 bits.
    const __m256i distance = _mm256_madd_epi16(
        _mm256_maddubs_epi16(difference, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
    // Greater than 39 means at least 40, the scalar threshold. movemask takes one sign bit per
    // 32-bit lane, so the popcount counts strong pixels.
    const __m256i strong = _mm256_and_si256(
        _mm256_cmpgt_epi32(distance, _mm256_set1_epi32(kEdgeStrength - 1)), counted);
    return __builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(strong))));
}

// Pairs (row[x], other[x - shift]) for x in [from, width), 8 at a time; the last block
// is moved back to end at `width`, its lanes already counted left out.
VELMOR_AVX2 int RowEdgesAvx2(const uint8_t* row, const uint8_t* other, int shift, int from,
                             int width) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int edges = 0;
    for (int x = from; x < width; x += 8) {
        // Example: width 11 from 1 reads pixels 1 to 8, then a block moved back to cover 3 to 10.
        // In that block only lanes 6 and 7 (pixels 9 and 10) are at or past x, so only they count.
        const int start = std::min(x, width - 8);
        const __m256i counted = _mm256_cmpgt_epi32(
            _mm256_add_epi32(lanes, _mm256_set1_epi32(start)), _mm256_set1_epi32(x - 1));
        edges += StrongEdgesAvx2(row + 4 * start, other + 4 * (start - shift), counted);
    }
    return edges;
}

// Counts the same edges as the scalar pass, row by row; only the count matters, so the
// order does not.
VELMOR_AVX2 bool HasSharpEdgesAvx2(const uint8_t* pixels, int stride, int width, int height) {
    int edges = RowEdgesAvx2(pixels, pixels, 1, 1, width);
    // Whole rows are counted, so the total can pass 12; only the test against 11 matters, and the
    // loop stops once it holds.
    for (int y = 1; y < height && edges <= kEdgesBeforeSharp + 1; ++y) {
        const uint8_t* row = pixels + ptrdiff_t(y) * stride;
        const uint8_t* above = row - stride;
        edges += RowEdgesAvx2(row, row, 1, 1, width) + RowEdgesAvx2(row, above, 0, 0, width) +
                 RowEdgesAvx2(row, above, 1, 1, width);
    }
    return edges > kEdgesBeforeSharp + 1;
}

}  // namespace

bool TileHasSharpEdges(const uint8_t* pixels, int stride, int width, int height) {
    if (width <= 0) {
        return false;
    }
    // The vector pass reads 8 pixels at a time within the row.
    if (width >= 9 && HasAvx2Support()) {
        return HasSharpEdgesAvx2(pixels, stride, width, height);
    }
    return HasSharpEdgesScalar(pixels, stride, width, height);
}

namespace {

VELMOR_AVX2 bool TileIsUniformAvx2(const uint8_t* tile, int stride, int width, int height) {
    const uint32_t first = Pixel(tile);
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(first));
    for (int row = 0; row < height; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i eight =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * x));
            // cmpeq_epi32 sets all 32 bits of each pixel that equals the first, alpha included, so
            // the byte mask is -1 only when all eight match.
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(eight, colour)) != -1) {
                return false;
            }
        }
        for (; x < width; ++x) {
            if (Pixel(line + 4 * x) != first) {
                return false;
            }
        }
    }
    return true;
}

// The read-or-write flag of __builtin_prefetch must be a constant, hence the template argument.
template <int kForWriting>
void PrefetchRows(const uint8_t* tile, int stride, int width, int height) {
    constexpr int kLine = 64;
    const int bytes = width * 4;
    for (int row = 0; row < height; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int at = 0; at < bytes; at += kLine) {
            __builtin_prefetch(line + at, kForWriting);
        }
        // A row not starting on a 64-byte boundary can end on a line the 64-byte steps miss.
        // Example: 16 pixels from offset 32 cover bytes 32 to 95; the one step touches the line at
        // 0, and the last byte the line at 64.
        __builtin_prefetch(line + bytes - 1, kForWriting);
    }
}

}  // namespace

bool TileIsUniform(const uint8_t* tile, int stride, int width, int height) {
    // An empty block counts as uniform, and the first pixel is read only when there is one.
    if (width <= 0 || height <= 0) {
        return true;
    }
    if (HasAvx2Support()) {
        return TileIsUniformAvx2(tile, stride, width, height);
    }
    const uint32_t first = Pixel(tile);
    for (int row = 0; row < height; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int x = 0; x < width; ++x) {
            if (Pixel(line + 4 * x) != first) {
                return false;
            }
        }
    }
    return true;
}

void PrefetchTile(const uint8_t* tile, int stride, int width, int height) {
    PrefetchRows<0>(tile, stride, width, height);
}

void PrefetchTileForWriting(const uint8_t* tile, int stride, int width, int height) {
    PrefetchRows<1>(tile, stride, width, height);
}

// Alpha counts here, unlike in TileHasColour, so a black pixel with non-zero alpha is not zero.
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
            // Alpha is ignored: a transparent pixel with colour counts, and an opaque black one
            // does not.
            if ((Pixel(line + 4 * column) & kRgbMask) != 0) {
                return true;
            }
        }
    }
    return false;
}

// Packed rows lie exactly width * 4 bytes apart. A null picture or a non-positive size counts no
// rows.
int32_t CountZeroRows(const uint8_t* pixels, int width, int rows) {
    if (pixels == nullptr || width <= 0 || rows <= 0) {
        return 0;
    }
    int32_t zeroRows = 0;
    const size_t rowBytes = size_t(width) * 4;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* line = pixels + size_t(row) * rowBytes;
        bool allZero = true;
        // The byte loop stops at a row's first non-zero byte.
        for (size_t i = 0; i < rowBytes && allZero; ++i) {
            allZero = line[i] == 0;
        }
        zeroRows += allZero ? 1 : 0;
    }
    return zeroRows;
}

}  // namespace velmor
