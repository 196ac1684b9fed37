#include "capture/tile_keyframe_schedule.h"

namespace velmor {

// A request is never taken as answered by a repair that went out before it: the frames a
// viewer lost after that repair (its own refinement among them) are what it asks for.
void TileKeyframeSchedule::RequestFromViewer(uint64_t intactThrough) {
    uint64_t owed = repairAfter_.load();
    while (intactThrough < owed && !repairAfter_.compare_exchange_weak(owed, intactThrough)) {
    }
    owed_ = 1;
}

std::optional<uint64_t> TileKeyframeSchedule::TakePictureOwed() {
    const uint64_t after = repairAfter_.exchange(kNothingOwed);
    if (after == kNothingOwed) {
        return std::nullopt;
    }
    return after;
}

void TileKeyframeSchedule::NoteTileKeyframeSent() {
    owed_.exchange(0);
    repairAfter_ = kNothingOwed;
    relayViewerAdmitted_ = 0;
    delivered_ = 1;
}

void TileKeyframeSchedule::NoteVideoPlaneKeyframeSent() {
    owed_.exchange(0);
    delivered_ = 1;
}

}  // namespace velmor
