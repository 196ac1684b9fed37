#include <gtest/gtest.h>

#include "capture/motion_rate_control.h"
#include "platform/clock.h"

namespace velmor {
namespace {

using platform::ManualClock;
using platform::ScopedClockOverride;
using platform::SteadyNowMs;

// A controller whose first window opens at the start, on a clock that only moves when
// told to.
class MotionRateControlTest : public ::testing::Test {
  protected:
    MotionRateControlTest() { control.Observe(0, SteadyNowMs(), false); }

    // One second of frames at the given byte rate, ten frames 100 ms apart, reading the
    // process clock as the tile encoder does.
    void FeedWindow(uint64_t bytesPerSecond) {
        for (int frame = 0; frame < 10; ++frame) {
            clock.AdvanceMs(100);
            control.Observe(bytesPerSecond / 10, SteadyNowMs(), false);
        }
    }

    ManualClock clock;
    ScopedClockOverride useClock{clock};
    MotionRateControl control;
};

TEST_F(MotionRateControlTest, PressureClimbsFastAndFallsSlowly) {
    constexpr uint64_t kHigh = 2'000'000;
    constexpr uint64_t kLow = 100'000;
    const struct {
        uint64_t rate;
        int32_t pressure;
    } windows[] = {
        {kHigh, 0}, {kHigh, 1}, {kHigh, 2}, {kLow, 2}, {kLow, 2}, {kLow, 1},
        {kLow, 1},  {kLow, 1},  {kLow, 0},  {kLow, 0}, {kLow, 0}, {kLow, 0},
    };
    int index = 0;
    for (const auto& window : windows) {
        FeedWindow(window.rate);
        EXPECT_EQ(control.QualityPressure(), window.pressure) << "window " << index++;
    }
}

TEST_F(MotionRateControlTest, PressureNeverExceedsFive) {
    for (int window = 0; window < 12; ++window) {
        FeedWindow(3'000'000);
    }
    EXPECT_EQ(control.QualityPressure(), 5);
}

TEST_F(MotionRateControlTest, BoundaryRatesClearBothRuns) {
    // high, exactly 1,150,000 (neither), high: the run was broken, so no rise.
    FeedWindow(2'000'000);
    FeedWindow(1'150'000);
    FeedWindow(2'000'000);
    EXPECT_EQ(control.QualityPressure(), 0);
    FeedWindow(2'000'000);
    EXPECT_EQ(control.QualityPressure(), 1);
    // low, low, exactly 650,000, low: the third low in a row never came.
    FeedWindow(0);
    FeedWindow(0);
    FeedWindow(650'000);
    FeedWindow(0);
    EXPECT_EQ(control.QualityPressure(), 1);
}

TEST_F(MotionRateControlTest, KeyframesAndShortWindowsDoNotCount) {
    // Two windows of nothing but huge keyframes: rate 0, two low windows.
    for (int window = 0; window < 2; ++window) {
        clock.AdvanceMs(1000);
        control.Observe(50'000'000, SteadyNowMs(), true);
    }
    // Within 999 ms everything accumulates and nothing is judged.
    clock.AdvanceMs(500);
    control.Observe(5'000'000, SteadyNowMs(), false);
    clock.AdvanceMs(499);
    control.Observe(5'000'000, SteadyNowMs(), false);
    EXPECT_EQ(control.QualityPressure(), 0);
    // The window closes high; the run of lows was broken before its third.
    clock.AdvanceMs(1);
    control.Observe(0, SteadyNowMs(), false);
    FeedWindow(2'000'000);
    EXPECT_EQ(control.QualityPressure(), 1);
}

TEST_F(MotionRateControlTest, ResetForgetsPressureAndWindow) {
    FeedWindow(2'000'000);
    FeedWindow(2'000'000);
    ASSERT_EQ(control.QualityPressure(), 1);
    control.Reset();
    EXPECT_EQ(control.QualityPressure(), 0);
    // A fresh window starts at the next observation, so one high second is the first.
    control.Observe(0, SteadyNowMs(), false);
    FeedWindow(2'000'000);
    EXPECT_EQ(control.QualityPressure(), 0);
}

}  // namespace
}  // namespace velmor
