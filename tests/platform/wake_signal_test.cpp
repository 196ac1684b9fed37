/*
 * Tests WakeSignal waits against a manual clock and against real notifications, and RunFlag pauses
 * that end early once the flag is cleared. Each wait runs on a Waiter thread whose result the test
 * polls.
 */
#include "platform/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/clock.h"
#include "tests/support/wait_until.h"

namespace velmor::platform {
namespace {

constexpr auto kLongWait = std::chrono::seconds(60);

// A wait on its own thread; Result() is empty until it returned.
class Waiter {
  public:
    template <typename Wait>
    explicit Waiter(Wait wait) : thread_([this, wait] { result_ = wait() ? 1 : 0; }) {}
    std::optional<bool> Result() const {
        const int result = result_.load();
        return result < 0 ? std::nullopt : std::optional<bool>(result == 1);
    }
    bool Returned() const {
        return test::WaitUntil([this] { return Result().has_value(); });
    }

  private:
    std::atomic<int> result_{-1};
    std::jthread thread_;
};

TEST(WakeSignalTest, TheManualClockDrivesAWaitToItsDeadline) {
    // Time starts at 1000 ns, so the deadline of 1500 is 500 ns away: after 499 it is one short,
    // and one more reaches it.
    ManualClock clock(1'000);
    const ScopedClockOverride useClock(clock);
    WakeSignal signal;
    Waiter waiter([&] { return signal.WaitUntil(1'500, [] { return false; }); });

    // WaitForSleepers(1) returns once the waiter is blocked on the clock, so each advance lands
    // while it sleeps.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.AdvanceNs(499);
    ASSERT_TRUE(clock.WaitForSleepers(1)) << "the waiter looked at the new time";
    EXPECT_FALSE(waiter.Result().has_value()) << "one nanosecond before its deadline";

    clock.AdvanceNs(1);
    ASSERT_TRUE(waiter.Returned());
    EXPECT_FALSE(*waiter.Result()) << "the deadline came, not the event";
}

TEST(WakeSignalTest, AnAnnouncedEventEndsTheWaitLongBeforeItsDeadline) {
    WakeSignal signal;
    std::atomic<int> acknowledged{0};
    // The predicate holds only at 2, so the first Notify must not end the wait; the 60-second
    // limit means a quick return came from the event.
    Waiter waiter([&] { return signal.WaitFor(kLongWait, [&] { return acknowledged >= 2; }); });

    acknowledged = 1;
    signal.Notify();
    acknowledged = 2;
    signal.Notify();
    ASSERT_TRUE(waiter.Returned());
    EXPECT_TRUE(*waiter.Result());
}

TEST(WakeSignalTest, ClearingARunFlagEndsItsPausesAtOnce) {
    RunFlag running(true);
    // WaitFor on a RunFlag returns false when the flag is cleared during the pause and true when
    // the whole pause passes with it still set.
    Waiter waiter([&] { return running.WaitFor(kLongWait); });
    running = false;
    ASSERT_TRUE(waiter.Returned());
    EXPECT_FALSE(*waiter.Result());

    running = true;
    Waiter paused([&] { return running.WaitFor(std::chrono::milliseconds(5)); });
    ASSERT_TRUE(paused.Returned());
    EXPECT_TRUE(*paused.Result()) << "a pause that ran its length leaves the flag set";
}

}  // namespace
}  // namespace velmor::platform
