/*
 * Builds a palette of at most 256 opaque colours for a 32 × 32 tile, plus one index per pixel, in
 * row-major first-seen order; a 257th distinct colour fails. The AVX2 path looks up only the first
 * of eight equal pixels but visits pixels in the same order, so both paths give the same palette.
 */
#include "codec/palette256_builder.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "codec/cpu_features.h"

namespace velmor {

namespace {

constexpr int kSide = 32;

// Open addressing over 512 slots with linear probing; slot 0 of `index` means unused,
// otherwise it holds the palette index plus one.
class ColourTable {
  public:
    // The palette index of `colour`, adding it when it is new; -1 when it would be the
    // 257th colour.
    int IndexOf(uint32_t colour, uint32_t* palette, uint32_t& count) {
        // Multiplying by 2654435761 and keeping the top 9 of 32 bits spreads colours over the 512
        // slots.
        uint32_t slot = (colour * 2654435761u) >> 23;
        // At most 256 of the 512 slots are ever filled, so probing always reaches an empty slot.
        while (used_[slot] != 0) {
            if (colours_[slot] == colour) {
                return used_[slot] - 1;
            }
            slot = (slot + 1) & 511;
        }
        // This is checked only for a new colour, so a tile of exactly 256 colours succeeds.
        if (count == 256) {
            return -1;
        }
        colours_[slot] = colour;
        used_[slot] = static_cast<uint16_t>(count + 1);
        palette[count] = colour;
        return static_cast<int>(count++);
    }

  private:
    std::array<uint32_t, 512> colours_{};
    std::array<uint16_t, 512> used_{};
};

inline uint32_t OpaquePixel(const uint8_t* pixel) {
    uint32_t value;
    std::memcpy(&value, pixel, 4);
    // Alpha is forced to 255, so colours that differ only in alpha share one entry.
    return value | 0xFF000000u;
}

bool BuildScalar(const uint8_t* tile, int stride, uint32_t* palette, uint8_t* indices,
                 uint32_t& countOut) {
    ColourTable table;
    uint32_t count = 0;
    for (int row = 0; row < kSide; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int column = 0; column < kSide; ++column) {
            const int index = table.IndexOf(OpaquePixel(line + 4 * column), palette, count);
            if (index < 0) {
                return false;
            }
            indices[row * kSide + column] = static_cast<uint8_t>(index);
        }
    }
    countOut = count;
    return true;
}

}  // namespace

__attribute__((target("avx2"))) bool TryBuildPalette256Avx2(const uint8_t* tile, int stride,
                                                            uint32_t* palette, uint8_t* indices,
                                                            uint32_t& countOut) {
    ColourTable table;
    uint32_t count = 0;
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (int row = 0; row < kSide; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int column = 0; column < kSide; column += 8) {
            const __m256i eight = _mm256_or_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * column)), alpha);
            // Broadcasts lane 0 to all eight lanes; a movemask of -1 means all 32 bytes matched.
            const __m256i first = _mm256_permutevar8x32_epi32(eight, _mm256_setzero_si256());
            const bool allEqual = _mm256_movemask_epi8(_mm256_cmpeq_epi32(eight, first)) == -1;
            uint8_t* out = indices + row * kSide + column;
            for (int k = 0; k < 8; ++k) {
                // A run of eight equal pixels costs one lookup; the other seven copy the first
                // index.
                if (k > 0 && allEqual) {
                    out[k] = out[0];
                    continue;
                }
                const int index =
                    table.IndexOf(OpaquePixel(line + 4 * (column + k)), palette, count);
                if (index < 0) {
                    countOut = 0;
                    return false;
                }
                out[k] = static_cast<uint8_t>(index);
            }
        }
    }
    countOut = count;
    return true;
}

bool TryBuildPalette256(const uint8_t* tile, int stride, uint32_t* palette, uint8_t* indices,
                        uint32_t& count) {
    // The path is chosen on each call from the cached CPU check.
    if (HasAvx2Support()) {
        return TryBuildPalette256Avx2(tile, stride, palette, indices, count);
    }
    return BuildScalar(tile, stride, palette, indices, count);
}

}  // namespace velmor
