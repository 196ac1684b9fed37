/*
 * Summarizes a tile as one 32-bit hash per row and one per column, and turns two summaries, or two
 * pixel blocks, into masks of the rows and columns that differ. Bit n of each mask stands for row
 * or column n. ContinuesDrawing then judges from two masks whether a change stays along the lines
 * already drawn.
 */
#include "capture/tile_lines.h"

#include <xxhash.h>

#include <bit>
#include <cstddef>
#include <cstring>

namespace velmor {

namespace {

constexpr uint32_t kColumnPrime = 0x01000193u;
// Blue, green and red of a BGRA pixel read as a little-endian word.
constexpr uint32_t kRgb = 0x00FFFFFFu;

uint32_t MaskOf(const std::array<uint32_t, kTileSize>& before,
                const std::array<uint32_t, kTileSize>& now) {
    uint32_t mask = 0;
    for (int line = 0; line < kTileSize; ++line) {
        mask |= before[line] != now[line] ? 1u << line : 0u;
    }
    return mask;
}

}  // namespace

TileLines HashTileLines(const uint8_t* pixels, int stride, int w, int h) {
    TileLines lines;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = pixels + ptrdiff_t(y) * stride;
        // The row hash covers all four bytes of each pixel, alpha included, cut to 32 bits.
        lines.rows[size_t(y)] = static_cast<uint32_t>(XXH3_64bits(row, size_t(w) * 4));
        for (int x = 0; x < w; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, row + ptrdiff_t(x) * 4, 4);
            // Each column folds its pixels top to bottom by xor and multiply, so the same pixels
            // in another order hash differently.
            lines.columns[size_t(x)] = (lines.columns[size_t(x)] ^ pixel) * kColumnPrime;
        }
    }
    return lines;
}

LineMask DifferingLines(const TileLines& before, const TileLines& now) {
    return {MaskOf(before.rows, now.rows), MaskOf(before.columns, now.columns)};
}

LineMask DifferingLines(const uint8_t* before, const uint8_t* now, int stride, int w, int h) {
    LineMask mask;
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = before + ptrdiff_t(y) * stride;
        const uint8_t* b = now + ptrdiff_t(y) * stride;
        // Identical rows are skipped whole. Other rows are compared pixel by pixel with alpha
        // masked off, so a row that differs only in alpha sets no bit.
        if (std::memcmp(a, b, size_t(w) * 4) == 0) {
            continue;
        }
        for (int x = 0; x < w; ++x) {
            uint32_t p = 0;
            uint32_t q = 0;
            std::memcpy(&p, a + ptrdiff_t(x) * 4, 4);
            std::memcpy(&q, b + ptrdiff_t(x) * 4, 4);
            if (((p ^ q) & kRgb) != 0) {
                mask.rows |= 1u << y;
                mask.columns |= 1u << x;
            }
        }
    }
    return mask;
}

LineMask AllLines(int w, int h) {
    // A count of 32 or more gives all ones, which avoids shifting by the full width; e.g. a tile 5
    // rows high gives rows 0x1F.
    const auto lines = [](int count) { return count >= kTileSize ? ~0u : (1u << count) - 1; };
    return {lines(h), lines(w)};
}

bool ContinuesDrawing(const LineMask& change, const LineMask& drawn) {
    // True when the change shares at most one row or at most one column with the drawn lines; e.g.
    // change rows 0b0110 against drawn rows 0b0100 share one row and pass.
    return std::popcount(change.rows & drawn.rows) <= 1 ||
           std::popcount(change.columns & drawn.columns) <= 1;
}

}  // namespace velmor
