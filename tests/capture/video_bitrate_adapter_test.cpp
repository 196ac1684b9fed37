#include "capture/video_bitrate_adapter.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStart = 10'000 * kMs;

// A 1920x1080 capture on a quiet WAN path wants 4,354,560 bps.
VideoBitrateAdapter::Path QuietPath() {
    VideoBitrateAdapter::Path path;
    path.width = 1920;
    path.height = 1080;
    return path;
}

std::optional<uint32_t> TurnAt(VideoBitrateAdapter& adapter, int64_t now,
                               const VideoBitrateAdapter::Path& path) {
    VideoBitrateAdapter::Turn turn(adapter);
    if (!turn.Due(now)) {
        return std::nullopt;
    }
    return turn.Decide(now, path);
}

TEST(VideoBitrateAdapterTest, TurnsComeEveryHalfSecondAfterOneThatArmsTheTimer) {
    VideoBitrateAdapter adapter;
    EXPECT_FALSE(VideoBitrateAdapter::Turn(adapter).Due(kStart));  // arms
    EXPECT_FALSE(VideoBitrateAdapter::Turn(adapter).Due(kStart + 499 * kMs));
    EXPECT_TRUE(VideoBitrateAdapter::Turn(adapter).Due(kStart + 500 * kMs));
    adapter.Restart();
    EXPECT_FALSE(VideoBitrateAdapter::Turn(adapter).Due(kStart + 600 * kMs));  // arms again
    EXPECT_TRUE(VideoBitrateAdapter::Turn(adapter).Due(kStart + 1100 * kMs));
}

// An increase needs 3 s of calm in a row; a turn that is not calm starts the wait over.
TEST(VideoBitrateAdapterTest, IncreaseWaitsForThreeSecondsOfCalm) {
    VideoBitrateAdapter adapter;
    const VideoBitrateAdapter::Path calm = QuietPath();
    VideoBitrateAdapter::Path busy = calm;
    busy.lag = 12;  // wants the quiet factor still, but is not calm
    int64_t now = kStart;
    EXPECT_FALSE(TurnAt(adapter, now, calm));
    for (int step = 0; step < 5; ++step) {
        now += 500 * kMs;
        EXPECT_FALSE(TurnAt(adapter, now, calm)) << step;
    }
    now += 500 * kMs;
    EXPECT_FALSE(TurnAt(adapter, now, busy));
    for (int step = 0; step < 6; ++step) {
        now += 500 * kMs;
        EXPECT_FALSE(TurnAt(adapter, now, calm)) << step;
    }
    now += 500 * kMs;
    EXPECT_EQ(TurnAt(adapter, now, calm), 4'354'560u);
    EXPECT_EQ(adapter.Bitrate(),
              VideoBitrateAdapter::kInitialBitrate);  // until the encoder took it
    adapter.Took(4'354'560);
    now += 500 * kMs;
    EXPECT_FALSE(TurnAt(adapter, now, calm));  // already there
}

// A decrease waits 1.5 s after the turn that first wants it, or 750 ms for a viewer a
// stall's lag behind.
TEST(VideoBitrateAdapterTest, DecreaseWaitsLessWhenAViewerIsFarBehind) {
    const struct {
        uint32_t lag;
        int turnsToWait;
        uint32_t target;
    } cases[] = {
        {20, 4, 1'555'200},  // congested factor, 1.5 s
        {30, 3, 933'120},    // the stall floor, 750 ms
    };
    for (const auto& c : cases) {
        VideoBitrateAdapter adapter;
        VideoBitrateAdapter::Path path = QuietPath();
        path.lag = c.lag;
        int64_t now = kStart;
        EXPECT_FALSE(TurnAt(adapter, now, path));
        std::optional<uint32_t> target;
        int turns = 0;
        while (!target && turns < 10) {
            now += 500 * kMs;
            target = TurnAt(adapter, now, path);
            ++turns;
        }
        EXPECT_EQ(turns, c.turnsToWait) << c.lag;
        EXPECT_EQ(target, c.target) << c.lag;
    }
}

}  // namespace
}  // namespace velmor
