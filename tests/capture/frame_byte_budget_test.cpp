/*
 * Drives the per-frame byte budget through idle, loaded, severe, delayed and bulk-transfer link
 * states. One FrameBudgetState carries the budget and its last change time from run to run, so
 * each expectation depends on the runs before it. Results are checked against the queue-delay
 * tiers, the hold times between raises, the 128 KiB limit on raises, profile caps, and the
 * one-frame scene raise.
 */
#include <gtest/gtest.h>

#include <memory>

#include "capture/frame_byte_budget.h"
#include "tests/support/log_capture.h"

namespace velmor {
namespace {

constexpr uint64_t kKiB = 1024;

// A frame on a 1920x1080 screen (2040 tiles) with a few dirty tiles, on an idle link.
FrameBudgetInputs IdleFrame(int64_t nowMs) {
    FrameBudgetInputs in;
    in.nowMs = nowMs;
    in.dirtyTiles = 10;
    in.totalTiles = 2040;
    in.width = 1920;
    in.height = 1080;
    return in;
}

class FrameByteBudgetTest : public ::testing::Test {
  protected:
    // Every run reads and updates state_, so the order of calls within a test matters.
    FrameBudget Run(const FrameBudgetInputs& in) {
        return ComputeFrameByteBudget(state_, in, *profile_, quality_);
    }
    void UseProfile(int id) { profile_ = CreateStreamProfilePolicy(id, lanOnly_); }

    FrameBudgetState state_;
    analysis::AdaptiveQualityController quality_;
    // Declared before profile_ because profile_'s initializer reads it.
    const std::atomic<bool> lanOnly_{false};
    std::unique_ptr<IStreamProfilePolicy> profile_ = CreateStreamProfilePolicy(0, lanOnly_);
};

TEST(QueueDelayTierTest, TiersFollowDelayAndPeak) {
    struct Case {
        float sm, pk;
        uint64_t tier;
    };
    // Neighbouring pairs show the edges: peak 30 against 30.5 at a smoothed 12, smoothed 12
    // against 12.5, and peak 119 against 120.
    const Case cases[] = {
        {0, 0, 256 * kKiB},     {12, 30.0f, 256 * kKiB}, {12, 30.5f, 128 * kKiB},
        {12.5f, 0, 128 * kKiB}, {30, 10, 64 * kKiB},     {52.5f, 0, 32 * kKiB},
        {80, 0, 16 * kKiB},     {0, 120, 16 * kKiB},     {24.9f, 119, 128 * kKiB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QueueDelayTier(c.sm, c.pk), c.tier) << "sm=" << c.sm << " pk=" << c.pk;
    }
}

// An idle link multiplies the budget by four at most once every 150 ms: 1149 holds and 1150
// raises. At 1300, fourfold would pass 128 KiB, so the budget only doubles.
TEST_F(FrameByteBudgetTest, IdleLinkRaisesInStepsAndStopsAt128KiB) {
    state_.frameBudget = 16 * kKiB;
    state_.budgetChangedAt = 1000;
    EXPECT_EQ(Run(IdleFrame(1149)).bytes, 16 * kKiB);  // hold time not yet over
    EXPECT_EQ(Run(IdleFrame(1150)).bytes, 64 * kKiB);  // idle: fourfold
    EXPECT_EQ(Run(IdleFrame(1299)).bytes, 64 * kKiB);
    EXPECT_EQ(Run(IdleFrame(1300)).bytes, 128 * kKiB);  // 4x would pass the limit: doubles
    EXPECT_EQ(Run(IdleFrame(1450)).bytes, 128 * kKiB);
    EXPECT_EQ(Run(IdleFrame(5000)).bytes, 128 * kKiB);  // 256 KiB only from a reset
}

TEST_F(FrameByteBudgetTest, RaiseNeverOvershootsTheLimit) {
    // Fourfold from 40 KiB would be 160 KiB, past min(target, 128 KiB).
    state_.frameBudget = 40 * kKiB;
    // The default state's change time is far enough back that the raise happens at once, clamped
    // from 160 to 128 KiB.
    EXPECT_EQ(Run(IdleFrame(1000)).bytes, 128 * kKiB);
    // Doubling from 96 KiB would be 192 KiB.
    state_.frameBudget = 96 * kKiB;
    FrameBudgetInputs busy = IdleFrame(2000);
    busy.bytesInFlight = 40 * kKiB;
    EXPECT_EQ(Run(busy).bytes, 128 * kKiB);
}

TEST_F(FrameByteBudgetTest, BytesInFlightSlowRaisesToDoublingEvery400Ms) {
    state_.frameBudget = 16 * kKiB;
    state_.budgetChangedAt = 1000;
    auto frame = [](int64_t nowMs) {
        FrameBudgetInputs in = IdleFrame(nowMs);
        in.bytesInFlight = 40 * kKiB;
        return in;
    };
    // With bytes in flight, a doubling needs 400 ms since the last change: 1399 holds and 1400
    // doubles. 1700 is only 300 ms after that, and 1800 doubles again.
    EXPECT_EQ(Run(frame(1399)).bytes, 16 * kKiB);
    EXPECT_EQ(Run(frame(1400)).bytes, 32 * kKiB);
    EXPECT_EQ(Run(frame(1700)).bytes, 32 * kKiB);
    EXPECT_EQ(Run(frame(1800)).bytes, 64 * kKiB);
}

TEST_F(FrameByteBudgetTest, SevereLinkDropsAtOnce) {
    state_.frameBudget = 128 * kKiB;
    FrameBudgetInputs in = IdleFrame(1000);
    in.lastSendDurationUs = 30000;  // severe send time
    // A severe send time ignores the hold time, lowers the budget straight to the 16 KiB floor and
    // records the drop time.
    EXPECT_EQ(Run(in).bytes, 16 * kKiB);
    EXPECT_EQ(state_.frameBudget, 16 * kKiB);
    EXPECT_EQ(state_.budgetChangedAt, 1000);
}

TEST_F(FrameByteBudgetTest, PacingDebtOnADelayedLinkClampsTheTarget) {
    // A round trip of 60 ms over a 20 ms baseline: 40 ms of queuing delay, so the link is
    // congested, the peak passes 30 ms and the round-trip cap is 24 KiB.
    auto delayed = [&](uint32_t debt) {
        // The quality controller and the state are reset on each call, so the two debt cases are
        // independent.
        quality_.Reset();
        quality_.Evaluate(20, 0, 0, 0, 2040);
        state_ = FrameBudgetState{};
        FrameBudgetInputs in = IdleFrame(1000);
        in.smoothedRttMs = 60;
        in.pacingDebtBytes = debt;
        return Run(in).bytes;
    };
    EXPECT_EQ(delayed(0), 24576u);
    EXPECT_EQ(delayed(100000), 16 * kKiB);
}

TEST_F(FrameByteBudgetTest, ClipboardHoldFreezesTheTierButNotTheCaps) {
    test::LogCapture log;
    state_.frameBudget = 128 * kKiB;
    FrameBudgetInputs in = IdleFrame(1000);
    in.bulkTransferHoldUntilMs = 3500;
    in.lastSendDurationUs = 30000;  // would be severe
    // During the hold, the severe send time leaves the tier at 128 KiB.
    EXPECT_EQ(Run(in).bytes, 128 * kKiB);
    EXPECT_TRUE(
        log.WaitFor("[QHOLD] clipboard bulk transfer active - quality tier frozen at 128 KB."));

    UseProfile(2);  // WAN: 12 KiB cap
    in.networkProfile = 2;
    const FrameBudget capped = Run(in);
    // A profile cap still applies during the hold and marks the budget as capped.
    EXPECT_EQ(capped.bytes, 12288u);
    EXPECT_FALSE(capped.uncapped);
    EXPECT_EQ(capped.cap, 12288u);

    in.nowMs = 3500;
    // The hold ends when nowMs reaches bulkTransferHoldUntilMs, not only after it.
    Run(in);
    EXPECT_TRUE(log.WaitFor("[QHOLD] transfer done - quality free to recover."));
}

TEST_F(FrameByteBudgetTest, SceneRaiseOnceForAMostlyChangedScreen) {
    test::LogCapture log;
    UseProfile(1);  // no cap
    FrameBudgetInputs in = IdleFrame(1000);
    in.networkProfile = 1;
    in.dirtyTiles = 900;
    const FrameBudget raised = Run(in);
    // 1,244,160 bytes equals 1920 × 1080 × 0.6, logged as 1215 KB; only the returned budget is
    // raised.
    EXPECT_EQ(raised.bytes, 1244160u);
    EXPECT_TRUE(raised.uncapped);
    EXPECT_EQ(state_.frameBudget, 128 * kKiB);  // for this frame only
    EXPECT_TRUE(
        log.WaitFor("[SCENE] 900 of 2040 tiles dirty on an idle link (qDelay 0.0 ms) - "
                    "frame budget raised to 1215 KB."));

    in.nowMs = 1300;
    // A second scene raise needs 400 ms: 300 ms later the stored 128 KiB comes back, and 400 ms
    // later the raise repeats.
    EXPECT_EQ(Run(in).bytes, 128 * kKiB);
    in.nowMs = 1400;
    EXPECT_EQ(Run(in).bytes, 1244160u);
}

TEST_F(FrameByteBudgetTest, SceneRaiseSkippedForMotionVideoAndSmallChanges) {
    struct Case {
        const char* name;
        void (*change)(FrameBudgetInputs&);
    };
    const Case cases[] = {
        {"dense run", [](FrameBudgetInputs& in) { in.denseRun = 2; }},
        {"motion", [](FrameBudgetInputs& in) { in.motionRun = 10; }},
        {"video bypass", [](FrameBudgetInputs& in) { in.tileVideoBypass = true; }},
        {"under 40 percent", [](FrameBudgetInputs& in) { in.dirtyTiles = 815; }},
        {"huge grid",
         [](FrameBudgetInputs& in) {
             // The dirty share is high, so only the grid size of over 4096 tiles keeps this case
             // from a raise.
             in.totalTiles = 4097;
             in.dirtyTiles = 4000;
         }},
    };
    for (const Case& c : cases) {
        state_ = FrameBudgetState{};
        FrameBudgetInputs in = IdleFrame(1000);
        in.dirtyTiles = 900;
        c.change(in);
        // 815 of 2040 is just under 40 percent; every case keeps the stored 128 KiB.
        EXPECT_EQ(Run(in).bytes, 128 * kKiB) << c.name;
    }
}

}  // namespace
}  // namespace velmor
