#include "capture/tile_keyframe_schedule.h"

#include "capture/time_units.h"

namespace velmor {

namespace {

// A viewer's request this soon after a whole picture is answered by that picture.
constexpr int64_t kRepeatWindowNs = 75 * kNsPerMs;

}  // namespace

void TileKeyframeSchedule::RequestFromViewer(int64_t nowNs, uint64_t intactThrough) {
    // A request that names its frame costs only what changed after it, and one that came
    // just after the last repair may need tiles that repair did not cover: it is never
    // taken as answered.
    if (intactThrough == 0 && pictureSent_.load() != 0 &&
        nowNs - lastPictureAt_.load() < kRepeatWindowNs) {
        return;
    }
    uint64_t owed = repairAfter_.load();
    while (intactThrough < owed && !repairAfter_.compare_exchange_weak(owed, intactThrough)) {
    }
    owed_ = 1;
}

std::optional<uint64_t> TileKeyframeSchedule::TakePictureOwed(int64_t nowNs) {
    const uint64_t after = repairAfter_.exchange(kNothingOwed);
    if (after == kNothingOwed) {
        return std::nullopt;
    }
    if (after == 0) {
        pictureSent_ = 1;
        lastPictureAt_ = nowNs;
    }
    return after;
}

void TileKeyframeSchedule::NoteTileKeyframeSent(int64_t nowNs) {
    owed_.exchange(0);
    repairAfter_ = kNothingOwed;
    relayViewerAdmitted_ = 0;
    delivered_ = 1;
    pictureSent_ = 1;
    lastPictureAt_ = nowNs;
}

void TileKeyframeSchedule::NoteVideoPlaneKeyframeSent() {
    owed_.exchange(0);
    delivered_ = 1;
}

}  // namespace velmor
