#include "capture/tile_keyframe_schedule.h"

#include "capture/time_units.h"

namespace velmor {

namespace {

// A viewer's request this soon after a whole picture is answered by that picture.
constexpr int64_t kRepeatWindowNs = 75 * kNsPerMs;

}  // namespace

void TileKeyframeSchedule::RequestFromViewer(int64_t nowNs) {
    if (pictureSent_.load() != 0 && nowNs - lastPictureAt_.load() < kRepeatWindowNs) {
        return;
    }
    pictureOwed_ = 1;
    owed_ = 1;
}

bool TileKeyframeSchedule::TakePictureOwed(int64_t nowNs) {
    if (pictureOwed_.exchange(0) == 0) {
        return false;
    }
    pictureSent_ = 1;
    lastPictureAt_ = nowNs;
    return true;
}

void TileKeyframeSchedule::NoteTileKeyframeSent(int64_t nowNs) {
    owed_.exchange(0);
    pictureOwed_ = 0;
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
