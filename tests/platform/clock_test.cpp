/*
 * Tests the process clock override and ManualClock. ScopedClockOverride puts a clock behind
 * SteadyNowNs, SteadyNowUs and SteadyNowMs for its scope, and the tests expect the previous clock
 * back on exit, with nesting working like a stack. ManualClock counts as a sleeper each thread
 * that read the same time twice while it stood still. WaitForSleepers lets a test move time only
 * after every waiting thread has seen the current value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace velmor::platform {
namespace {

TEST(ClockTest, OverrideReplacesProcessClockAndNests) {
    const int64_t before = SteadyNowNs();
    // 5'000'000'000 ns reads as 5'000 ms, and after 250 ms more as 5'250'000 us.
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
    // With both overrides gone the real steady clock is back, and it never runs backwards.
    EXPECT_GE(SteadyNowNs(), before);
}

// A thread that waits for time to pass as the engine's waiters do: it looks at the
// clock, notes what it saw, and waits a little before it looks again.
class ClockPoller {
  public:
    // The thread starts inside the initializer list, so stop_, mutex_ and seen_ are declared
    // before thread_ and are already built when it first runs.
    explicit ClockPoller(const Clock& clock)
        : thread_([this, &clock] {
              while (!stop_) {
                  const int64_t now = clock.NowNs();
                  {
                      std::lock_guard lock(mutex_);
                      seen_.push_back(now);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ClockPoller() {
        // The thread sees the flag after its current sleep and is joined before the members it
        // uses are destroyed.
        stop_ = true;
        thread_.join();
    }

    bool Saw(int64_t ns) {
        std::lock_guard lock(mutex_);
        return std::find(seen_.begin(), seen_.end(), ns) != seen_.end();
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int64_t> seen_;
    std::thread thread_;
};

TEST(ClockTest, SleepersAreThreadsThatLookedTwiceAtThePresentTime) {
    constexpr auto kBrief = std::chrono::milliseconds(20);
    ManualClock clock(1'000);
    EXPECT_FALSE(clock.WaitForSleepers(1, kBrief)) << "nobody has looked yet";
    clock.NowNs();
    EXPECT_FALSE(clock.WaitForSleepers(1, kBrief)) << "one look is not yet a sleeper";
    clock.NowNs();
    EXPECT_TRUE(clock.WaitForSleepers(1, kBrief));
    clock.NowNs();
    // Repeated looks by the one test thread still make one sleeper, so asking for two times out.
    EXPECT_FALSE(clock.WaitForSleepers(2, kBrief)) << "one thread counts once";

    clock.AdvanceNs(1);
    // Advancing by even one nanosecond clears the sleeper until it looks twice again, and SetNs
    // does the same.
    EXPECT_FALSE(clock.WaitForSleepers(1, kBrief)) << "moving the clock wakes every sleeper";
    clock.NowNs();
    clock.NowNs();
    EXPECT_TRUE(clock.WaitForSleepers(1, kBrief));
    clock.SetNs(5);
    EXPECT_FALSE(clock.WaitForSleepers(1, kBrief));
    EXPECT_EQ(clock.NowNs(), 5);
}

TEST(ClockTest, WaitingForSleepersMeansEachHasActedOnTheNewTime) {
    ManualClock clock(1'000);
    ClockPoller first(clock);
    ClockPoller second(clock);
    ASSERT_TRUE(clock.WaitForSleepers(2));
    for (int64_t step = 1; step <= 20; ++step) {
        clock.AdvanceNs(1);
        // Returns only after each poller has read the new time twice, so both must have recorded
        // 1'000 + step.
        ASSERT_TRUE(clock.WaitForSleepers(2));
        EXPECT_TRUE(first.Saw(1'000 + step));
        EXPECT_TRUE(second.Saw(1'000 + step));
    }
}

}  // namespace
}  // namespace velmor::platform
