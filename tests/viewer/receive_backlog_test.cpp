#include "viewer/receive_backlog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmor {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Reads `perSecond` bytes a second, in 10 ms steps, for `ms` from `now` (advanced), with
// nothing unread: a reader that keeps up.
void KeepUp(ReceiveBacklog& backlog, size_t perSecond, int64_t ms, int64_t& now) {
    for (int64_t end = now + ms; now < end; now += 10) {
        backlog.Read(perSecond / 100);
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
        backlog.Read(64 * kKiB);
        EXPECT_FALSE(backlog.Judge(4 * kMiB, now));
    }
}

// A stream of 2 MB a second in pictures of 1/30 of that which never pauses, and a reader
// that takes it for `ms` at `readPerSecond` in 10 ms steps, never reading the picture
// still arriving. Returns whether the reader is behind at the end.
struct NeverPausingStream {
    static constexpr size_t kPerSecond = 2 * kMiB;
    static constexpr size_t kArriving = kPerSecond / 30;
    ReceiveBacklog backlog;
    int64_t now = 1000;
    size_t unread = 0;

    bool Flow(size_t readPerSecond, int64_t ms) {
        for (const int64_t end = now + ms; now < end; now += 10) {
            unread += kPerSecond / 100;
            const size_t read =
                std::min(readPerSecond / 100, unread > kArriving ? unread - kArriving : 0);
            unread -= read;
            backlog.Read(read);
            backlog.Judge(unread, now);
        }
        return backlog.Behind();
    }
};

TEST(ReceiveBacklog, AReaderThatFellBehindCatchesUpWhileTheStreamFlowsOn) {
    NeverPausingStream stream;
    ASSERT_FALSE(stream.Flow(2 * NeverPausingStream::kPerSecond, 2000));
    EXPECT_GE(stream.backlog.Limit(), 19 * NeverPausingStream::kPerSecond / 20);
    // Short of CPU the reader takes a tenth of the stream: a backlog.
    EXPECT_TRUE(stream.Flow(NeverPausingStream::kPerSecond / 10, 3000));
    // Lagging, it still measures the stream, not its own pace.
    EXPECT_GE(stream.backlog.Limit(), 19 * NeverPausingStream::kPerSecond / 20);
    // Skipping, it reads faster than the stream flows and is caught up though the stream
    // never paused and a picture is always arriving.
    EXPECT_FALSE(stream.Flow(3 * NeverPausingStream::kPerSecond, 2000));
    EXPECT_LE(stream.unread, stream.backlog.Limit() / ReceiveBacklog::kCaughtUpShare);
}

TEST(ReceiveBacklog, ASocketThatCannotSayLeavesTheJudgementAsItWas) {
    NeverPausingStream stream;
    stream.Flow(2 * NeverPausingStream::kPerSecond, 2000);
    ASSERT_TRUE(stream.Flow(NeverPausingStream::kPerSecond / 10, 3000));
    EXPECT_TRUE(stream.backlog.Judge(std::nullopt, stream.now));
    EXPECT_FALSE(stream.backlog.Judge(0, stream.now));
    EXPECT_FALSE(stream.backlog.Judge(std::nullopt, stream.now));
}

}  // namespace
}  // namespace velmor
