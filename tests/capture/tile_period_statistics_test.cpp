/*
 * Tests TilePeriodStatistics. MayLog allows four lines per warning kind, counted apart, and
 * StartPeriod resets those counts and the plane disagreements and records the start time.
 * NoteDeferrals adds to running totals and keeps the distinct on-grid unreadable tiles until
 * ClearUnreadable.
 */
#include "capture/tile_period_statistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmor {
namespace {

using Warning = TilePeriodStatistics::Warning;

TEST(TilePeriodStatisticsTest, EachWarningIsLoggedFourTimesAPeriod) {
    TilePeriodStatistics statistics;
    for (int line = 0; line < 4; ++line) {
        EXPECT_TRUE(statistics.MayLog(Warning::TileRefused)) << line;
    }
    EXPECT_FALSE(statistics.MayLog(Warning::TileRefused));
    EXPECT_TRUE(statistics.MayLog(Warning::RefineDeferred)) << "each warning counts apart";
    statistics.NotePlaneDisagreements(3);

    statistics.StartPeriod(1'000'000'000);
    EXPECT_TRUE(statistics.MayLog(Warning::TileRefused));
    EXPECT_EQ(statistics.PlaneDisagreements(), 0u);
    EXPECT_EQ(statistics.Counters().periodStartNs, 1'000'000'000);
}

TEST(TilePeriodStatisticsTest, UnreadableTilesAreTheLastFramesOnly) {
    TilePeriodStatistics statistics;
    const std::vector<int32_t> first = {2, 5, 5, -1, 12};  // a repeat, and two off the grid
    // With 12 tiles, -1 and 12 fall off the grid and the repeated 5 counts once, leaving tiles 2
    // and 5. The deferral total takes the first argument, 4, not the list's five entries.
    statistics.NoteDeferrals(4, first, 12);
    EXPECT_EQ(statistics.UnreadableCount(), 2u);
    EXPECT_TRUE(statistics.IsUnreadable(5));
    EXPECT_FALSE(statistics.IsUnreadable(12));
    EXPECT_EQ(statistics.Counters().deferrals, 4u);

    // Clearing forgets only the unreadable tiles. The totals keep growing across frames, as the 5
    // deferrals over 2 frames below show.
    statistics.ClearUnreadable();
    const std::vector<int32_t> second = {7};
    statistics.NoteDeferrals(1, second, 12);
    EXPECT_EQ(statistics.UnreadableCount(), 1u);
    EXPECT_FALSE(statistics.IsUnreadable(5));
    EXPECT_EQ(statistics.Counters().deferrals, 5u);
    EXPECT_EQ(statistics.Counters().framesWithDeferrals, 2u);
}

}  // namespace
}  // namespace velmor
