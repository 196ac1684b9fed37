/*
 * Accumulates one period's encoder counters, unreadable-tile flags and per-warning log allowances.
 * StartPeriod resets the counters, plane disagreements and allowances, but leaves the unreadable
 * flags and the census frame.
 */
#include "capture/tile_period_statistics.h"

#include <algorithm>
#include <iterator>

namespace velmor {

namespace {

constexpr uint32_t kWarningsPerPeriod = 4;

}  // namespace

void TilePeriodStatistics::ClearUnreadable() {
    std::fill(unreadable_.begin(), unreadable_.end(), 0);
    unreadableCount_ = 0;
}

void TilePeriodStatistics::NoteDeferrals(uint32_t count, std::span<const int32_t> exactTiles,
                                         size_t tiles) {
    counters_.deferrals += count;
    ++counters_.framesWithDeferrals;
    // A grid of another size drops the old flags; otherwise flags add up until ClearUnreadable.
    if (unreadable_.size() != tiles) {
        unreadable_.assign(tiles, 0);
    }
    for (const int32_t tile : exactTiles) {
        if (tile >= 0 && size_t(tile) < tiles) {
            unreadable_[size_t(tile)] = 1;
        }
    }
    // Counted over the whole grid, so duplicates and earlier flags count once.
    unreadableCount_ = static_cast<uint32_t>(std::count(unreadable_.begin(), unreadable_.end(), 1));
}

bool TilePeriodStatistics::MayLog(Warning warning) {
    uint32_t& logged = warningsLogged_[static_cast<size_t>(warning)];
    // The fifth call for a warning in one period returns false.
    if (logged >= kWarningsPerPeriod) {
        return false;
    }
    ++logged;
    return true;
}

void TilePeriodStatistics::StartPeriod(int64_t nowNs) {
    counters_.StartPeriod(nowNs);
    planeDesyncs_ = 0;
    std::fill(std::begin(warningsLogged_), std::end(warningsLogged_), 0);
}

}  // namespace velmor
