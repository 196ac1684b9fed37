#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "app/shutdown_deadline.h"
#include "tests/support/wait_until.h"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

// A shutdown still under way at the limit: the expiry runs, once, on a thread of the
// deadline's own (the shutdown's thread may be the one that is stuck).
TEST(ShutdownDeadlineTest, ExpiresOnItsOwnThreadWhenTheShutdownOutlastsIt) {
    std::atomic<int> expiries{0};
    std::atomic<bool> onOwnThread{false};
    const auto caller = std::this_thread::get_id();
    {
        const ShutdownDeadline deadline(10ms, [&] {
            onOwnThread = std::this_thread::get_id() != caller;
            ++expiries;
        });
        ASSERT_TRUE(test::WaitUntil([&] { return expiries > 0; }));
    }
    EXPECT_EQ(expiries, 1);
    EXPECT_TRUE(onOwnThread);
}

// A shutdown that ended in time: the deadline goes at once, however far off its limit,
// and its expiry never runs, not even later.
TEST(ShutdownDeadlineTest, GoingInTimeDisarmsItAtOnce) {
    std::atomic<bool> expired{false};
    std::optional<ShutdownDeadline> deadline;
    deadline.emplace(std::chrono::hours(1), [&] { expired = true; });
    deadline.reset();
    EXPECT_FALSE(expired);
}

}  // namespace
}  // namespace velmor::app
