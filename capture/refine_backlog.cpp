/*
 * Keeps one mark byte per tile and an atomic count of the set marks, so Pending can be read
 * without the lock.
 */
#include "capture/refine_backlog.h"

#include <algorithm>

#include "capture/encoder_statistics.h"
#include "capture/per_tile_arrays.h"

namespace velmor {

void RefineBacklog::FitToGrid(size_t tiles) {
    SizeToTileCount(marks_, tiles);
}

void RefineBacklog::MarkAll(size_t tiles, bool degraded) {
    marks_.assign(tiles, degraded ? 1 : 0);
    pending_ = degraded ? static_cast<int32_t>(tiles) : 0;
}

void RefineBacklog::ClearAll() {
    std::fill(marks_.begin(), marks_.end(), 0);
    pending_ = 0;
}

void RefineBacklog::Mark(uint32_t index, bool degraded, int64_t nowNs) {
    uint8_t& mark = marks_[index];
    if (degraded && mark == 0) {
        // The count moves only on a real 0-to-1 or 1-to-0 change, so repeated marks never inflate
        // it.
        mark = 1;
        pending_.fetch_add(1);
        lastDegradeTime_ = nowNs;
    } else if (!degraded && mark == 1) {
        mark = 0;
        pending_.fetch_sub(1);
    }
}

int32_t RefineBacklog::ResyncPending(uint32_t actual) {
    return ResyncDegradedCounter(pending_, actual);
}

uint32_t RefineBacklog::NextSweepTile(size_t tiles) {
    // A negative cursor counts as 0 and the modulo wraps a cursor left over from a larger grid:
    // cursor 10 on 8 tiles gives tile 2, next 3. `tiles` must be nonzero.
    const auto index = static_cast<uint32_t>(size_t(std::max(sweepCursor_, 0)) % tiles);
    sweepCursor_ = static_cast<int32_t>((index + 1) % tiles);
    return index;
}

void RefineBacklog::NoteWave(uint32_t refined, size_t bytes) {
    refinedInSession_ += refined;
    // Smoothed 70/30: from 2048, a wave of 4 tiles in 2000 bytes gives 0.7*2048 + 0.3*500 =
    // 1583.6.
    bytesPerTile_ = 0.7 * bytesPerTile_ + 0.3 * (static_cast<double>(bytes) / refined);
}

}  // namespace velmor
