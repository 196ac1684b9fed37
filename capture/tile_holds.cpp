/*
 * Times per tile how long a one-colour tile has kept its colour, against a 150 ms hold, and
 * whether a tile was lent to the video plane less than 800 ms ago. HoldEndAlarm keeps the earliest
 * hold end lock-free, for the capture loop to wait on.
 */
#include "capture/tile_holds.h"

#include "capture/per_tile_arrays.h"

namespace velmor {

namespace {

constexpr int64_t kSolidHoldMs = 150;
constexpr int64_t kLentHoldMs = 800;
constexpr uint32_t kSolidPassGap = 3;

}  // namespace

void TileHolds::FitToGrid(size_t tiles) {
    SizeToTileCount(solidSince_, tiles);
    SizeToTileCount(solidPass_, tiles);
    SizeToTileCount(solidColour_, tiles);
    SizeToTileCount(lentAt_, tiles);
}

bool TileHolds::SolidLasted(uint32_t index, uint32_t opaqueColour, uint32_t pass, int64_t nowMs) {
    // The clock restarts on a new colour, on a tile never seen solid (pass 0), or on a gap of
    // three passes or more; e.g. passes 10 then 13 restart it. Unsigned subtraction keeps the gap
    // right across wraparound.
    if (solidColour_[index] != opaqueColour || solidPass_[index] == 0 ||
        pass - solidPass_[index] >= kSolidPassGap) {
        solidSince_[index] = nowMs;
    }
    solidPass_[index] = pass;
    solidColour_[index] = opaqueColour;
    return Lasted(index, nowMs);
}

bool TileHolds::SolidLastedForRefine(uint32_t index, uint32_t opaqueColour, int64_t nowMs) {
    // solidSince_ 0 means never timed, so the refine wave's first sighting starts the hold.
    if (solidColour_[index] != opaqueColour || solidSince_[index] == 0) {
        solidSince_[index] = nowMs;
    }
    solidColour_[index] = opaqueColour;
    return Lasted(index, nowMs);
}

bool TileHolds::RecentlyLentToVideo(uint32_t index, int64_t nowMs) const {
    // lentAt_ 0 means never lent; e.g. a tile lent at 1000 is still recent at 1799 and no longer
    // at 1800.
    return lentAt_[index] != 0 && nowMs - lentAt_[index] < kLentHoldMs;
}

bool TileHolds::Lasted(uint32_t index, int64_t nowMs) const {
    return nowMs - solidSince_[index] >= kSolidHoldMs;
}

int64_t TileHolds::HoldEndMs(uint32_t index) const {
    return solidSince_[index] + kSolidHoldMs;
}

void HoldEndAlarm::RingNoLaterThan(int64_t endMs) {
    int64_t current = endMs_.load();
    // An end of 0 means none is set, so any end replaces it; otherwise only an earlier end does. A
    // failed exchange reloads current and checks again.
    while (current == 0 || endMs < current) {
        if (endMs_.compare_exchange_weak(current, endMs)) {
            wake_.Notify();
            return;
        }
    }
}

bool HoldEndAlarm::TakeDue(int64_t nowMs) {
    int64_t current = endMs_.load();
    // Only an end already reached is cleared. If RingNoLaterThan changes the end meanwhile, the
    // exchange fails and the test repeats against the new end.
    while (current != 0 && nowMs >= current) {
        if (endMs_.compare_exchange_weak(current, 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace velmor
