#pragma once

// Which plane shows one 32x32 tile of the host's picture: the exact tile records or the
// video stream. The host's plane ownership and the viewer's decoder and compositor keep
// the same record per tile, so both ends judge a tile by the same rule.

#include <cstdint>
#include <string_view>

namespace velmor {

enum class PlaneOwner : uint8_t {
    VIDEO = 0,
    EXACT = 1,
};

std::string_view PlaneOwnerName(PlaneOwner owner);

struct TilePlaneState {
    uint64_t exactGen = 0;  // newest exact pixels written into the tile; 0 = none
    uint64_t videoGen = 0;  // newest video hand-off of the tile; 0 = none
    uint64_t exactSeq = 0;  // trace stamps only; no rule reads them
    uint64_t videoSeq = 0;
    PlaneOwner owner = PlaneOwner::VIDEO;
    uint64_t ownerGen = 0;                      // generation at which the owner was last decided
    uint64_t uploadedExactGen = 0;              // exactGen when the exact pixels were last pushed
    PlaneOwner shownPlane = PlaneOwner::VIDEO;  // the compositor's last decision
};

// True when the tile shows its exact pixels while the video plane has presented
// `presentedGeneration`: an exact owner whose pixels have been pushed, or a tile handed to
// video that keeps its exact picture until the video has caught up with the hand-off.
bool ArbitrateTile(const TilePlaneState& tile, uint64_t presentedGeneration);

}  // namespace velmor
