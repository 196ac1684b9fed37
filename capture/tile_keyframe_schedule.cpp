#include "capture/tile_keyframe_schedule.h"

#include "capture/time_units.h"

namespace velmor {

namespace {

// A viewer's request this soon after a tile keyframe is answered by that keyframe.
constexpr int64_t kRepeatWindowNs = 75 * kNsPerMs;

}  // namespace

void TileKeyframeSchedule::RequestFromViewer(int64_t nowNs) {
    if (Delivered() && nowNs - lastSentAt_.load() < kRepeatWindowNs) {
        return;
    }
    owed_ = 1;
}

void TileKeyframeSchedule::NoteTileKeyframeSent(int64_t nowNs) {
    owed_.exchange(0);
    relayViewerAdmitted_ = 0;
    delivered_ = 1;
    lastSentAt_ = nowNs;
}

void TileKeyframeSchedule::NoteVideoPlaneKeyframeSent(int64_t nowNs) {
    owed_.exchange(0);
    delivered_ = 1;
    lastSentAt_ = nowNs;
}

}  // namespace velmor
