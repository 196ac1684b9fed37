#include "capture/approximated_tiles.h"

// The streaming state on the stack: one digest over a tile's rows.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "capture/per_tile_arrays.h"

namespace velmor {

namespace {

uint64_t DigestRows(const uint8_t* pixels, int stride, int rowBytes, int rows) {
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    for (int row = 0; row < rows; ++row) {
        XXH3_64bits_update(&state, pixels + ptrdiff_t(row) * stride, size_t(rowBytes));
    }
    return XXH3_64bits_digest(&state);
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
        DigestRows(pixels.source, pixels.sourceStride, pixels.rowBytes, 1),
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
    // The first row alone tells most changed tiles apart, at a tile's height less cost.
    return DigestRows(pixels.source, pixels.sourceStride, pixels.rowBytes, 1) ==
               pair.sourceFirstRow &&
           DigestRows(pixels.source, pixels.sourceStride, pixels.rowBytes, pixels.rows) ==
               pair.source &&
           DigestRows(pixels.reference, pixels.referenceStride, pixels.rowBytes, pixels.rows) ==
               pair.reference;
}

}  // namespace velmor
