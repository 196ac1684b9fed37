#include "capture/approximated_tiles.h"

#include <xxhash.h>

#include "capture/per_tile_arrays.h"

namespace velmor {

namespace {

uint64_t DigestRows(const uint8_t* pixels, int stride, int rowBytes, int rows) {
    // Each row's digest seeds the next.
    uint64_t digest = 0;
    for (int row = 0; row < rows; ++row) {
        digest = XXH3_64bits_withSeed(pixels + ptrdiff_t(row) * stride, size_t(rowBytes), digest);
    }
    return digest;
}

}  // namespace

void ApproximatedTiles::FitToGrid(size_t tiles) {
    SizeToTileCount(pairs_, tiles);
}

void ApproximatedTiles::Note(uint32_t index, const TilePixels& pixels) {
    if (index >= pairs_.size()) {
        return;
    }
    pairs_[index] = {
        DigestRows(pixels.source, pixels.sourceStride, pixels.rowBytes, pixels.rows),
        DigestRows(pixels.reference, pixels.referenceStride, pixels.rowBytes, pixels.rows)};
}

bool ApproximatedTiles::Unchanged(uint32_t index, const TilePixels& pixels) const {
    if (index >= pairs_.size()) {
        return false;
    }
    const Pair& pair = pairs_[index];
    if (pair.source == 0 && pair.reference == 0) {
        return false;
    }
    return DigestRows(pixels.reference, pixels.referenceStride, pixels.rowBytes, pixels.rows) ==
               pair.reference &&
           DigestRows(pixels.source, pixels.sourceStride, pixels.rowBytes, pixels.rows) ==
               pair.source;
}

}  // namespace velmor
