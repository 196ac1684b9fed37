#include <gtest/gtest.h>

#include "platform/clock.h"

namespace velmor::platform {
namespace {

TEST(ClockTest, OverrideReplacesProcessClockAndNests) {
    const int64_t before = SteadyNowNs();
    ManualClock outer(5'000'000'000);
    {
        ScopedClockOverride useOuter(outer);
        EXPECT_EQ(SteadyNowMs(), 5'000);
        outer.AdvanceMs(250);
        EXPECT_EQ(SteadyNowMs(), 5'250);
        EXPECT_EQ(SteadyNowUs(), 5'250'000);

        ManualClock inner(42);
        {
            ScopedClockOverride useInner(inner);
            EXPECT_EQ(SteadyNowNs(), 42);
        }
        EXPECT_EQ(SteadyNowMs(), 5'250);
    }
    EXPECT_GE(SteadyNowNs(), before);
}

}  // namespace
}  // namespace velmor::platform
