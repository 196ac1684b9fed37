#include "capture/tile_holds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "platform/clock.h"
#include "tests/support/hang_limit.h"

namespace velmor {
namespace {

constexpr uint32_t kBlue = 0xFF2060A0u;
constexpr uint32_t kGrey = 0xFF808080u;

// Each tile pass sees the tile; the colour counts from the pass it first came.
TEST(TileHoldsTest, ASolidColourIsSentOnceItLastedAndAGapOrNewColourStartsOver) {
    const struct {
        const char* name;
        uint32_t colour;
        uint32_t pass;
        int64_t atMs;
        bool lasted;
    } steps[] = {
        {"first seen", kBlue, 10, 1000, false},
        {"149 ms on", kBlue, 11, 1149, false},
        {"150 ms on", kBlue, 12, 1150, true},
        {"two passes missed", kBlue, 14, 1160, true},
        {"three passes missed", kBlue, 17, 1170, false},
        {"lasted again", kBlue, 18, 1320, true},
        {"another colour", kGrey, 19, 1330, false},
        {"that one lasted", kGrey, 20, 1480, true},
    };
    TileHolds holds;
    holds.FitToGrid(4);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(holds.SolidLasted(2, step.colour, step.pass, step.atMs), step.lasted);
    }
}

// The wave revisits an owed tile long after its last change: no gap between passes counts.
TEST(TileHoldsTest, TheRefineWaveCountsFromTheColoursFirstSight) {
    TileHolds holds;
    holds.FitToGrid(4);
    EXPECT_FALSE(holds.SolidLastedForRefine(1, kBlue, 5000));
    EXPECT_FALSE(holds.SolidLastedForRefine(1, kBlue, 5149));
    EXPECT_TRUE(holds.SolidLastedForRefine(1, kBlue, 5150));
    EXPECT_TRUE(holds.SolidLastedForRefine(1, kBlue, 9000));
    EXPECT_FALSE(holds.SolidLastedForRefine(1, kGrey, 9001));
}

TEST(TileHoldsTest, AGridOfAnotherSizeForgetsEveryHold) {
    TileHolds holds;
    holds.FitToGrid(4);
    holds.NoteLentToVideo(3, 1000);
    EXPECT_TRUE(holds.RecentlyLentToVideo(3, 1799));
    EXPECT_FALSE(holds.RecentlyLentToVideo(3, 1800));
    EXPECT_FALSE(holds.SolidLastedForRefine(3, kBlue, 1000));
    holds.FitToGrid(4);  // the same grid keeps them
    EXPECT_TRUE(holds.RecentlyLentToVideo(3, 1500));
    EXPECT_TRUE(holds.SolidLastedForRefine(3, kBlue, 1150));

    holds.FitToGrid(6);
    EXPECT_FALSE(holds.RecentlyLentToVideo(3, 1500));
    EXPECT_FALSE(holds.SolidLastedForRefine(3, kBlue, 1200));
}

// The capture loop wakes for the earliest end the tile coding named, once.
TEST(HoldEndAlarmTest, KeepsTheEarliestEndAndIsTakenOnceItCame) {
    HoldEndAlarm alarm;
    EXPECT_EQ(alarm.NextMs(), 0);
    EXPECT_FALSE(alarm.TakeDue(5000));
    alarm.RingNoLaterThan(1150);
    alarm.RingNoLaterThan(1300);  // a tile held later
    EXPECT_EQ(alarm.NextMs(), 1150);
    alarm.RingNoLaterThan(1100);
    EXPECT_EQ(alarm.NextMs(), 1100);
    EXPECT_FALSE(alarm.TakeDue(1099));
    EXPECT_TRUE(alarm.TakeDue(1100));
    EXPECT_FALSE(alarm.TakeDue(1101));
    EXPECT_EQ(alarm.NextMs(), 0);
    // The later tile, still held, names its end again with the next frame.
    alarm.RingNoLaterThan(1300);
    EXPECT_EQ(alarm.NextMs(), 1300);
}

// The capture loop waits for its next turn on the process clock; an end named before
// that turn, while it waits, wakes it at the end.
TEST(HoldEndAlarmTest, AWaitEndsAtAHoldEndBeforeItsDeadline) {
    platform::ManualClock clock(1'000'000'000);
    platform::ScopedClockOverride useClock(clock);
    HoldEndAlarm alarm;
    std::atomic<bool> stop{false};
    auto waiter = std::async(std::launch::async, [&] {
        alarm.WaitUntil(1'025'000'000, [&] { return stop.load(); });
        return platform::SteadyNowMs();
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    alarm.RingNoLaterThan(1010);
    clock.AdvanceMs(9);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_NE(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    clock.AdvanceMs(1);
    const bool woke = waiter.wait_for(velmor::test::kHangLimit) == std::future_status::ready;
    stop = true;
    alarm.Wake();
    ASSERT_TRUE(woke);
    EXPECT_EQ(waiter.get(), 1010);
}

TEST(TileHoldsTest, AHoldEndsWhenItsColourWillHaveLasted) {
    TileHolds holds;
    holds.FitToGrid(4);
    EXPECT_FALSE(holds.SolidLasted(0, kBlue, 10, 1000));
    EXPECT_FALSE(holds.SolidLasted(0, kBlue, 11, 1040));
    EXPECT_EQ(holds.HoldEndMs(0), 1150);
    EXPECT_FALSE(holds.SolidLasted(0, kGrey, 12, 1060));
    EXPECT_EQ(holds.HoldEndMs(0), 1210);
}

}  // namespace
}  // namespace velmor
