/*
 * Names a plane owner for the logs and decides per tile whether its exact pixels are on show.
 */
#include "capture/tile_plane_state.h"

namespace velmor {

std::string_view PlaneOwnerName(PlaneOwner owner) {
    return owner == PlaneOwner::EXACT ? "EXACT" : "VIDEO";
}

bool ArbitrateTile(const TilePlaneState& tile, uint64_t presentedGeneration) {
    if (tile.exactGen == 0) {
        return false;
    }
    if (tile.owner == PlaneOwner::EXACT) {
        return tile.ownerGen != 0 && tile.uploadedExactGen >= tile.ownerGen;
    }
    // Example: ownerGen 10, exactGen and upload 9, presented 8: the exact pixels stay. At
    // presented 10, video shows.
    return tile.shownPlane == PlaneOwner::EXACT && tile.videoGen != 0 &&
           presentedGeneration < tile.ownerGen && tile.exactGen >= presentedGeneration &&
           tile.uploadedExactGen >= tile.exactGen;
}

}  // namespace velmor
