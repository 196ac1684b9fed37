/*
 * Remembers three digests per tile: the source's first row, the whole source and the reference
 * pixels. A later frame can then learn that a tile's pixels are unchanged by recomputing and
 * comparing digests. FitToGrid must size the store to the tile count first, because Note ignores
 * indexes beyond it and Unchanged reports them as changed.
 */
#include "capture/approximated_tiles.h"

#include "capture/per_tile_arrays.h"
#include "capture/tile_digest.h"

namespace velmor {

void ApproximatedTiles::FitToGrid(size_t tiles) {
    SizeToTileCount(pairs_, tiles);
}

void ApproximatedTiles::Note(uint32_t index, const TilePixels& pixels) {
    if (index >= pairs_.size()) {
        return;
    }
    pairs_[index] = {
        DigestTileRows(pixels.source, pixels.sourceStride, pixels.rowBytes, 1),
        DigestTileRows(pixels.source, pixels.sourceStride, pixels.rowBytes, pixels.rows),
        DigestTileRows(pixels.reference, pixels.referenceStride, pixels.rowBytes, pixels.rows)};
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
    return DigestTileRows(pixels.source, pixels.sourceStride, pixels.rowBytes, 1) ==
               pair.sourceFirstRow &&
           DigestTileRows(pixels.source, pixels.sourceStride, pixels.rowBytes, pixels.rows) ==
               pair.source &&
           DigestTileRows(pixels.reference, pixels.referenceStride, pixels.rowBytes, pixels.rows) ==
               pair.reference;
}

}  // namespace velmor
