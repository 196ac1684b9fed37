/*
 * Decides from one side's TilePlaneState whether a tile shows its exact plane, so that host and
 * viewer reach the same answer.
 */
#include "codec/tile_plane_state.h"

namespace velmor {

bool ArbitrateTile(const TilePlaneState& state, uint64_t presentedGeneration) {
    if (state.exactGeneration == 0) {
        return false;
    }
    if (state.exactIsNewest) {
        return state.ownerGeneration >= 1 && state.ownerGeneration <= state.exactHeldGeneration;
    }
    // When the exact plane is not the newest, it stays only if it showed last time and the viewer
    // has not yet presented the owner generation.
    return state.wasExact && state.videoGeneration != 0 &&
           presentedGeneration < state.ownerGeneration &&
           presentedGeneration <= state.exactGeneration &&
           state.exactGeneration <= state.exactHeldGeneration;
}

}  // namespace velmor
