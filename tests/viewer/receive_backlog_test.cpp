#include "viewer/receive_backlog.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Reads `perSecond` bytes a second, in 10 ms steps, for `ms` from `now` (advanced), with
// nothing unread: a reader that keeps up.
void KeepUp(ReceiveBacklog& backlog, size_t perSecond, int64_t ms, int64_t& now) {
    for (int64_t end = now + ms; now < end; now += 10) {
        backlog.Read(perSecond / 100, now);
        EXPECT_FALSE(backlog.Judge(0, now));
    }
}

TEST(ReceiveBacklog, BehindOnlyWhileMoreThanASecondOfTheStreamStaysUnread) {
    struct Case {
        const char* what;
        size_t perSecond;
        size_t unread;
        int64_t forMs;
        bool behind;
    } cases[] = {
        {"a burst a reader that keeps up drains", 100 * kKiB, 4 * kMiB,
         ReceiveBacklog::kLastsMs - 10, false},
        {"a slow stream's backlog past the floor", 10 * kKiB, ReceiveBacklog::kFloorBytes + 1,
         ReceiveBacklog::kLastsMs, true},
        {"less than the floor of a slow stream", 10 * kKiB, ReceiveBacklog::kFloorBytes,
         10 * ReceiveBacklog::kLastsMs, false},
        {"less than a second of a fast stream", 4 * kMiB, 3 * kMiB, 10 * ReceiveBacklog::kLastsMs,
         false},
        {"more than a second of a fast stream", 4 * kMiB, 5 * kMiB, ReceiveBacklog::kLastsMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiveBacklog backlog;
        int64_t now = 1000;
        KeepUp(backlog, c.perSecond, 2 * ReceiveBacklog::kRateWindowMs, now);
        const int64_t until = now + c.forMs;
        bool behind = false;
        for (; now <= until; now += 10)
            behind = backlog.Judge(c.unread, now);
        EXPECT_EQ(behind, c.behind);
    }
}

TEST(ReceiveBacklog, NeverBehindBeforeASecondOfTheStreamWasRead) {
    ReceiveBacklog backlog;
    int64_t now = 1000;
    for (const int64_t end = now + ReceiveBacklog::kRateWindowMs - 10; now < end; now += 10) {
        backlog.Read(64 * kKiB, now);
        EXPECT_FALSE(backlog.Judge(4 * kMiB, now));
    }
}

TEST(ReceiveBacklog, CaughtUpOnceMostOfTheBacklogIsRead) {
    ReceiveBacklog backlog;
    int64_t now = 1000;
    KeepUp(backlog, 2 * kMiB, 2 * ReceiveBacklog::kRateWindowMs, now);
    const size_t limit = backlog.Limit();
    EXPECT_GE(limit, 19 * kMiB / 10);
    EXPECT_LE(limit, 21 * kMiB / 10);
    for (const int64_t end = now + ReceiveBacklog::kLastsMs; now <= end; now += 10)
        backlog.Judge(6 * kMiB, now);
    ASSERT_TRUE(backlog.Behind());
    // Draining reads fast: that is not the stream's pace, and the limit stays.
    for (int i = 0; i < 200; ++i, now += 10)
        backlog.Read(kMiB, now);
    EXPECT_EQ(backlog.Limit(), limit);
    EXPECT_TRUE(backlog.Judge(limit, now));
    EXPECT_TRUE(backlog.Judge(limit / ReceiveBacklog::kCaughtUpShare + 1, now));
    // A socket that cannot say changes nothing.
    EXPECT_TRUE(backlog.Judge(std::nullopt, now));
    EXPECT_FALSE(backlog.Judge(limit / ReceiveBacklog::kCaughtUpShare, now));
}

}  // namespace
}  // namespace velmor
