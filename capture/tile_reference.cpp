/*
 * Holds the viewer's picture and per-tile status arrays. NoteKeyframe marks every tile valid,
 * while NoteSent and NoteHeld change one tile, whose index must be below the grid size FitToGrid
 * or NoteKeyframe set.
 */
#include "capture/tile_reference.h"

#include "capture/per_tile_arrays.h"

namespace velmor {

void TileReference::Fit(size_t bytes) {
    if (picture_.size() != bytes) {
        picture_.assign(bytes, 0);
    }
}

void TileReference::FitToGrid(size_t tiles) {
    SizeToTileCount(valid_, tiles);
    SizeToTileCount(lost_, tiles);
    SizeToTileCount(pixelGeneration_, tiles);
    SizeToTileCount(lastSentFrame_, tiles);
}

uint8_t* TileReference::PrepareKeyframe(size_t bytes) {
    // resize keeps the bytes already there, so the keyframe writer must fill all `bytes`.
    picture_.resize(bytes);
    return picture_.data();
}

void TileReference::NoteKeyframe(size_t tiles, uint64_t generation, uint32_t frameSequence) {
    keyframed_ = 1;
    valid_.assign(tiles, 1);
    lost_.assign(tiles, 0);
    pixelGeneration_.assign(tiles, generation);
    lastSentFrame_.assign(tiles, frameSequence);
}

void TileReference::NoteSent(uint32_t index, uint64_t generation, uint32_t frameSequence) {
    lastSentFrame_[index] = frameSequence;
    valid_[index] = 1;
    lost_[index] = 0;
    pixelGeneration_[index] = generation;
}

// Leaves lost_ and the last sent frame as they were.
void TileReference::NoteHeld(uint32_t index) {
    valid_[index] = 0;
    pixelGeneration_[index] = 0;
}

}  // namespace velmor
