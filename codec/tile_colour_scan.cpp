#include "codec/tile_colour_scan.h"

#include <immintrin.h>

#include "codec/cpu_features.h"

namespace velmor::codec {

namespace {

// Open addressing over 64 slots; a slot's entry is the colour's index plus one.
class ScanTable {
  public:
    // Indexes `pixel` at `at`, adding its colour when it is new; false when it would
    // be the 17th colour, which leaves scan.count at 17.
    bool Add(uint32_t pixel, TileColourScan& scan, int at) {
        const uint32_t colour = OpaqueColour(pixel);
        uint32_t slot = (colour * 2654435761u) >> 26;
        while (entry_[slot] != 0 && colour_[slot] != colour) {
            slot = (slot + 1) & 63;
        }
        if (entry_[slot] == 0) {
            if (scan.count == TileColourScan::kMaxColours) {
                scan.count = TileColourScan::kMaxColours + 1;
                return false;
            }
            scan.colours[scan.count] = colour;
            colour_[slot] = colour;
            entry_[slot] = static_cast<uint8_t>(++scan.count);
        }
        scan.indices[at] = static_cast<uint8_t>(entry_[slot] - 1);
        return true;
    }

  private:
    std::array<uint32_t, 64> colour_{};
    std::array<uint8_t, 64> entry_{};
};

void Start(TileColourScan& scan) {
    scan.count = 0;
    scan.colours.fill(0);
}

}  // namespace

void ScanTileColoursScalar(const uint8_t* tile, int stride, TileColourScan& scan) {
    Start(scan);
    ScanTable table;
    for (int row = 0; row < kTileSize; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int column = 0; column < kTileSize; ++column) {
            if (!table.Add(LoadPixel(line + 4 * column), scan, row * kTileSize + column)) {
                return;
            }
        }
    }
}

// Eight pixels at a time against the colours found so far: a block whose pixels all
// have a known colour takes its indices from the comparisons; a block with a new
// colour goes through the table pixel by pixel, so the colours keep their order of
// first appearance.
__attribute__((target("avx2"))) void ScanTileColoursAvx2(const uint8_t* tile, int stride,
                                                         TileColourScan& scan) {
    Start(scan);
    ScanTable table;
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    // Byte 0 of each 32-bit index to the front of its 128-bit half.
    const __m256i firstBytes =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i halvesTogether = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    __m256i known[TileColourScan::kMaxColours];
    uint32_t knownCount = 0;
    for (int row = 0; row < kTileSize; ++row) {
        const uint8_t* line = tile + ptrdiff_t(row) * stride;
        for (int column = 0; column < kTileSize; column += 8) {
            const __m256i pixels = _mm256_or_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * column)), alpha);
            __m256i matched = _mm256_setzero_si256();
            __m256i indices = _mm256_setzero_si256();
            for (uint32_t k = 0; k < knownCount; ++k) {
                const __m256i same = _mm256_cmpeq_epi32(pixels, known[k]);
                matched = _mm256_or_si256(matched, same);
                indices = _mm256_or_si256(
                    indices, _mm256_and_si256(same, _mm256_set1_epi32(static_cast<int>(k))));
            }
            const int at = row * kTileSize + column;
            if (_mm256_movemask_epi8(matched) == -1) {
                const __m256i packed = _mm256_permutevar8x32_epi32(
                    _mm256_shuffle_epi8(indices, firstBytes), halvesTogether);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(scan.indices.data() + at),
                                 _mm256_castsi256_si128(packed));
                continue;
            }
            for (int k = 0; k < 8; ++k) {
                if (!table.Add(LoadPixel(line + 4 * (column + k)), scan, at + k)) {
                    return;
                }
            }
            for (; knownCount < scan.count; ++knownCount) {
                known[knownCount] = _mm256_set1_epi32(static_cast<int>(scan.colours[knownCount]));
            }
        }
    }
}

void ScanTileColours(const uint8_t* tile, int stride, TileColourScan& scan) {
    if (HasAvx2Support()) {
        ScanTileColoursAvx2(tile, stride, scan);
    } else {
        ScanTileColoursScalar(tile, stride, scan);
    }
}

}  // namespace velmor::codec
