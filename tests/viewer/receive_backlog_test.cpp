#include "viewer/receive_backlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace velmor {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// A socket the host fills and the reader drains, judged every 10 ms.
struct Stream {
    ReceiveBacklog backlog;
    int64_t now = 1000;
    size_t unread = 0;
    bool everBehind = false;

    // For `ms`, `arrive` bytes a second come and the reader takes up to `take` a second.
    Stream& Flow(size_t arrive, size_t take, int64_t ms) {
        for (const int64_t end = now + ms; now < end; now += 10) {
            unread += arrive / 100;
            const size_t read = std::min(take / 100, unread);
            unread -= read;
            backlog.Read(read);
            everBehind |= backlog.Judge(unread, now);
        }
        return *this;
    }
    Stream& Burst(size_t bytes) {
        unread += bytes;
        return *this;
    }
    // A reader that keeps up with a quiet stream.
    Stream& Quiet(int64_t ms) { return Flow(10 * kKiB, 10 * kMiB, ms); }
};

TEST(ReceiveBacklog, BehindOnceTheOldestUnreadByteWaitedASecond) {
    struct Case {
        const char* what;
        std::function<void(Stream&)> run;
        bool behind;
    } cases[] = {
        {"a burst after a quiet spell that a busy reader takes 900 ms over",
         [](Stream& s) { s.Quiet(2000).Burst(4 * kMiB).Flow(0, 9 * kMiB / 2, 900); }, false},
        {"a burst the reader takes longer than a second over",
         [](Stream& s) { s.Quiet(2000).Burst(4 * kMiB).Flow(0, 2 * kMiB, 1500); }, true},
        {"a fast stream read at its pace with under a second of it unread",
         [](Stream& s) { s.Burst(3 * kMiB).Flow(4 * kMiB, 4 * kMiB, 3000); }, false},
        {"a fast stream read at its pace with over a second of it unread",
         [](Stream& s) { s.Burst(5 * kMiB).Flow(4 * kMiB, 4 * kMiB, 3000); }, true},
        {"no more than the floor, however long it waits",
         [](Stream& s) { s.Burst(ReceiveBacklog::kFloorBytes).Flow(0, 0, 5000); }, false},
        {"past the floor for a second",
         [](Stream& s) { s.Burst(ReceiveBacklog::kFloorBytes + 1).Flow(0, 0, 1010); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream stream;
        c.run(stream);
        EXPECT_EQ(stream.everBehind, c.behind);
    }
}

TEST(ReceiveBacklog, AReaderShortOfCpuCatchesUpWhileTheStreamFlowsOn) {
    constexpr size_t kPerSecond = 2 * kMiB;
    Stream stream;
    ASSERT_FALSE(stream.Flow(kPerSecond, 2 * kPerSecond, 2000).everBehind);
    // Short of CPU the reader takes a tenth of the stream: a backlog.
    EXPECT_TRUE(stream.Flow(kPerSecond, kPerSecond / 10, 3000).backlog.Behind());
    // Skipping, it reads faster than the stream flows and is caught up though the stream
    // never paused.
    EXPECT_FALSE(stream.Flow(kPerSecond, 3 * kPerSecond, 3000).backlog.Behind());
    EXPECT_LE(stream.backlog.LagMs(), ReceiveBacklog::kCaughtUpWithinMs);
}

// A reader that takes 5 s over every tile of a still screen falls behind on that repair,
// skips it, catches up as soon as it ends and asks for it again: each time it waits
// longer before skipping, until it reads one through.
TEST(ReceiveBacklog, AReaderThatKeepsFallingBehindOnWhatItAskedForReadsItThroughAtLast) {
    constexpr size_t kRepair = 5 * kMiB;
    constexpr size_t kTakes = kMiB;  // a second
    Stream stream;
    stream.Quiet(2000);
    std::vector<int64_t> fellBehindAt;
    bool readThrough = false;
    for (int repair = 0; repair < 6 && !readThrough; ++repair) {
        stream.Burst(kRepair);
        // Reading at its pace until it is behind or has read the whole repair; behind, it
        // skips what waits.
        while (stream.unread != 0 && !stream.backlog.Behind())
            stream.Flow(0, kTakes, 10);
        if (stream.backlog.Behind()) {
            fellBehindAt.push_back(stream.backlog.LagMs());
            stream.Flow(0, 100 * kMiB, 100);
            ASSERT_FALSE(stream.backlog.Behind());
        } else {
            readThrough = true;
        }
    }
    ASSERT_TRUE(readThrough) << "fell behind " << fellBehindAt.size() << " times";
    EXPECT_EQ(fellBehindAt.size(), 3u);
    EXPECT_TRUE(std::is_sorted(fellBehindAt.begin(), fellBehindAt.end()));
    // Lagging seconds as the time since it last caught up passes the point of forgetting,
    // it still waits as long as the last time.
    stream.everBehind = false;
    stream.Burst(3 * kMiB).Flow(0, kTakes / 2, 6000);
    EXPECT_FALSE(stream.everBehind);
    // Kept up long enough, it is back to skipping after a second.
    stream.Quiet(ReceiveBacklog::kForgetFallsAfterMs);
    EXPECT_EQ(stream.backlog.BehindAfterMs(), ReceiveBacklog::kBehindAfterMs);
    EXPECT_TRUE(stream.Burst(kRepair).Flow(0, kTakes, 1100).backlog.Behind());
}

// A reader that can never keep up with a moving picture (a guest short of CPU while the
// host presents) but shows the key picture it asked for, and moves on from it, each time
// it caught up: it skips again whenever it is a second behind, not ever later.
TEST(ReceiveBacklog, AReaderMovingOnFromItsKeyPictureEachTimeStaysWithinASecondOfTheHost) {
    constexpr size_t kPerSecond = 2 * kMiB;
    Stream stream;
    stream.Quiet(2000);
    std::vector<int64_t> fellBehindAt;
    for (const int64_t end = stream.now + 30'000; stream.now < end;) {
        stream.Flow(kPerSecond, kPerSecond / 2, 10);
        if (!stream.backlog.Behind())
            continue;
        fellBehindAt.push_back(stream.backlog.LagMs());
        while (stream.backlog.Behind())
            stream.Flow(kPerSecond, 100 * kMiB, 10);
        stream.Flow(kPerSecond, kPerSecond / 2, 200);
        stream.backlog.MovedOnFromKeyPicture();
    }
    ASSERT_GE(fellBehindAt.size(), 10u);
    for (const int64_t lag : fellBehindAt)
        EXPECT_LE(lag, ReceiveBacklog::kBehindAfterMs + 10);
}

TEST(ReceiveBacklog, ASocketThatCannotSayLeavesTheJudgementAsItWas) {
    Stream stream;
    ASSERT_TRUE(stream.Burst(4 * kMiB).Flow(0, 0, 1100).backlog.Behind());
    EXPECT_TRUE(stream.backlog.Judge(std::nullopt, stream.now));
    EXPECT_FALSE(stream.backlog.Judge(0, stream.now));
    EXPECT_FALSE(stream.backlog.Judge(std::nullopt, stream.now));
}

}  // namespace
}  // namespace velmor
