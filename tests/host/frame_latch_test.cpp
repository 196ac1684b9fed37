#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/frame_latch.h"
#include "platform/clock.h"
#include "tests/support/blocked_waiter.h"
#include "tests/support/log_capture.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

FrameHeader Header(uint64_t frameSequence, bool keyframe) {
    FrameHeader header;
    header.frameSequence = frameSequence;
    header.keyframe = keyframe ? 1 : 0;
    header.wireSize = 3;
    return header;
}

const std::vector<uint8_t> kPayload = {7, 8, 9};

class FrameLatchTest : public ::testing::Test {
  protected:
    // A sender that has sent nothing yet (`lastSentSeq` 0) must start at a key frame.
    FrameLatch::TakeResult Take(uint64_t lastSentSeq, std::chrono::milliseconds wait = 0ms) {
        return latch_.WaitAndTake(lastSentSeq, lastSentSeq == 0, running_, nullptr, wait);
    }

    platform::ManualClock clock_;
    platform::ScopedClockOverride override_{clock_};
    FrameLatch latch_;
    std::atomic<bool> running_{true};
};

TEST_F(FrameLatchTest, ANewViewerStartsOnlyAtAKeyFrame) {
    latch_.Publish(Header(1, false), kPayload);
    auto result = Take(0);
    EXPECT_FALSE(result.taken);
    EXPECT_TRUE(result.needKeyframe);
    // The delta frame was released so the encoder can move on.
    EXPECT_EQ(latch_.DecideEncode(0), FrameLatch::EncodeDecision::kEncode);

    latch_.Publish(Header(2, true), kPayload);
    result = Take(0);
    ASSERT_TRUE(result.taken);
    EXPECT_TRUE(result.frame.keyframe);
    EXPECT_EQ(result.frame.frameSeq, 2u);
    EXPECT_EQ(result.frame.latchSeq, 2u);
    EXPECT_EQ(result.frame.lost, 0u);
    ASSERT_EQ(result.frame.frame.size(), kFrameHeaderSize + kPayload.size());
    EXPECT_EQ(ParseFrameHeader(result.frame.frame)->frameSequence, 2u);
    EXPECT_EQ(result.frame.frame.back(), 9);
}

// A sender that resumes after a pause takes nothing latched before it resumed, and
// restarts at a key frame.
TEST_F(FrameLatchTest, AResumingSenderRestartsAtANewerKeyFrame) {
    latch_.Publish(Header(1, true), kPayload);
    const uint64_t resumedAt = latch_.LatchSeq();
    EXPECT_FALSE(latch_.WaitAndTake(resumedAt, true, running_, nullptr, 0ms).taken)
        << "the key frame latched during the pause";

    latch_.Publish(Header(2, false), kPayload);
    const auto delta = latch_.WaitAndTake(resumedAt, true, running_, nullptr, 0ms);
    EXPECT_FALSE(delta.taken);
    EXPECT_TRUE(delta.needKeyframe);

    latch_.Publish(Header(3, true), kPayload);
    const auto key = latch_.WaitAndTake(resumedAt, true, running_, nullptr, 0ms);
    ASSERT_TRUE(key.taken);
    EXPECT_EQ(key.frame.frameSeq, 3u);
    EXPECT_EQ(key.frame.lost, 0u) << "frames skipped for the pause are not losses";
}

TEST_F(FrameLatchTest, EverySenderCopiesTheSameFrameAndCountsWhatItMissed) {
    latch_.Publish(Header(1, true), kPayload);
    const auto first = Take(0);
    const auto second = Take(0);
    ASSERT_TRUE(first.taken);
    ASSERT_TRUE(second.taken);
    EXPECT_EQ(first.frame.frame, second.frame.frame);
    EXPECT_FALSE(Take(1).taken);  // nothing newer

    latch_.Publish(Header(2, false), kPayload);
    latch_.Publish(Header(3, false), kPayload);
    latch_.Publish(Header(4, false), kPayload);
    const auto late = Take(1);
    ASSERT_TRUE(late.taken);
    EXPECT_EQ(late.frame.frameSeq, 4u);
    EXPECT_EQ(late.frame.lost, 2u);
}

TEST_F(FrameLatchTest, EncoderWaitsForATakerAndAbandonsAFrameStuckForFiveSeconds) {
    test::LogCapture log;
    EXPECT_EQ(latch_.DecideEncode(0), FrameLatch::EncodeDecision::kEncode);
    latch_.Publish(Header(1, true), kPayload);
    Take(0);
    latch_.Publish(Header(42, false), kPayload);
    // A sender took something a moment ago: it will take this one too.
    clock_.AdvanceMs(4'000);
    EXPECT_EQ(latch_.DecideEncode(0), FrameLatch::EncodeDecision::kSkip);
    clock_.AdvanceMs(1'000);
    EXPECT_EQ(latch_.DecideEncode(0), FrameLatch::EncodeDecision::kSkip);
    // Bytes in flight: the viewer is still busy.
    clock_.AdvanceMs(2'000);
    EXPECT_EQ(latch_.DecideEncode(1'000), FrameLatch::EncodeDecision::kSkip);
    EXPECT_EQ(latch_.DecideEncode(0), FrameLatch::EncodeDecision::kEncodeAfterAbandon);
    EXPECT_TRUE(log.WaitFor("HostBroadcastEngine: encoded frame #00042 unsent for 5000 ms"));
    EXPECT_EQ(latch_.DecideEncode(0), FrameLatch::EncodeDecision::kEncode);
}

// The encoder makes the next frame only once a sender has written the last one, however
// long that takes, and then once the link has drained to one frame's room (at most
// 500 ms): a frame made earlier would wait in the latch while newer changes pile up.
TEST_F(FrameLatchTest, TheNextFrameIsMadeOnceTheLastIsSentAndTheLinkHasRoom) {
    constexpr uint64_t kRoom = 100'000;
    latch_.Publish(Header(1, true), kPayload);
    const auto fast = Take(0);
    const auto slow = Take(0);
    ASSERT_TRUE(fast.taken);
    ASSERT_TRUE(slow.taken);
    EXPECT_EQ(latch_.DecideEncode(0, kRoom), FrameLatch::EncodeDecision::kSkip)
        << "taken, still being written";
    clock_.AdvanceMs(10'000);
    EXPECT_EQ(latch_.DecideEncode(0, kRoom), FrameLatch::EncodeDecision::kSkip)
        << "a frame a sender is writing is never given up";

    latch_.MarkSent(fast.frame.latchSeq);
    EXPECT_EQ(latch_.DecideEncode(kRoom, kRoom), FrameLatch::EncodeDecision::kEncode);
    EXPECT_EQ(latch_.DecideEncode(kRoom + 1, kRoom), FrameLatch::EncodeDecision::kSkip)
        << "more than a frame's room still in flight";
    clock_.AdvanceMs(FrameLatch::kLinkHoldMs - 1);
    EXPECT_EQ(latch_.DecideEncode(kRoom + 1, kRoom), FrameLatch::EncodeDecision::kSkip);
    clock_.AdvanceMs(1);
    EXPECT_EQ(latch_.DecideEncode(kRoom + 1, kRoom), FrameLatch::EncodeDecision::kEncode)
        << "a viewer that stopped acknowledging holds the pictures no longer";

    // The slower sender finishes the first frame after the second was latched: that
    // frame still waits for its own sender.
    latch_.Publish(Header(2, false), kPayload);
    const auto second = Take(1);
    ASSERT_TRUE(second.taken);
    latch_.MarkSent(slow.frame.latchSeq);
    EXPECT_EQ(latch_.DecideEncode(0, kRoom), FrameLatch::EncodeDecision::kSkip);

    // The encoder waiting for the link wakes when it is told the link may have room.
    std::atomic<uint64_t> inFlight{kRoom + 1};
    latch_.MarkSent(second.frame.latchSeq);
    test::BlockedWaiter encoder(
        [&] { latch_.WaitForTaken(running_, 60s, [&] { return inFlight.load() <= kRoom; }); });
    ASSERT_TRUE(encoder.Blocked());
    inFlight = 0;
    latch_.WakeEncoder();
    EXPECT_TRUE(encoder.Returned(30s)) << "the acknowledgement woke no encoder";
}

// Each wait below would last a minute; the sender or encoder inside it must return at
// what wakes it, well before.
TEST_F(FrameLatchTest, WaitsEndOnAFrameAWakeOrAStop) {
    constexpr auto kWait = 60s;
    constexpr auto kWoken = 30s;
    bool taken = false;
    {
        test::BlockedWaiter sender([&] { taken = Take(0, kWait).taken; });
        ASSERT_TRUE(sender.Blocked());
        latch_.Publish(Header(1, true), kPayload);
        EXPECT_TRUE(sender.Returned(kWoken)) << "the frame woke nobody";
    }
    EXPECT_TRUE(taken);

    std::atomic<bool> wake{false};
    {
        test::BlockedWaiter sender([&] {
            taken = latch_
                        .WaitAndTake(
                            1, false, running_, [&] { return wake.load(); }, kWait)
                        .taken;
        });
        ASSERT_TRUE(sender.Blocked());
        wake = true;
        latch_.WakeSenders();
        EXPECT_TRUE(sender.Returned(kWoken)) << "the wake woke nobody";
    }
    EXPECT_FALSE(taken);

    {
        test::BlockedWaiter sender([&] { taken = Take(1, kWait).taken; });
        ASSERT_TRUE(sender.Blocked());
        running_ = false;
        latch_.WakeSenders();
        EXPECT_TRUE(sender.Returned(kWoken)) << "the stop woke no sender";
    }
    EXPECT_FALSE(taken);

    // The encoder waiting for a sender to take its frame.
    running_ = true;
    latch_.Publish(Header(2, false), kPayload);
    {
        test::BlockedWaiter encoder([&] { latch_.WaitForTaken(running_, kWait); });
        ASSERT_TRUE(encoder.Blocked());
        running_ = false;
        latch_.WakeEncoder();
        EXPECT_TRUE(encoder.Returned(kWoken)) << "the stop woke no encoder";
    }
}

TEST_F(FrameLatchTest, EncoderPaceEndsAtItsDeadlineOrWhenThePipelineStops) {
    latch_.WaitUntil(running_, clock_.NowNs());  // a deadline reached: at once
    // A sender that sent a frame wakes the encoder, which keeps its pace until the clock
    // has reached the deadline.
    latch_.Publish(Header(1, true), kPayload);
    const int64_t due = clock_.NowNs() + 30'000'000;
    std::thread taker([&] {
        const auto taken = Take(0, test::kHangLimit);
        EXPECT_TRUE(taken.taken);
        latch_.MarkSent(taken.frame.latchSeq);
        clock_.AdvanceMs(30);
    });
    latch_.WaitUntil(running_, due);
    EXPECT_GE(clock_.NowNs(), due);
    taker.join();

    // A deadline a minute on, which the test's clock never reaches: only the stop ends
    // the pace, once the encoder waits in it.
    test::BlockedWaiter encoder(
        [&] { latch_.WaitUntil(running_, clock_.NowNs() + 60'000'000'000); });
    ASSERT_TRUE(encoder.Blocked());
    running_ = false;
    latch_.WakeEncoder();
    EXPECT_TRUE(encoder.Returned(test::kHangLimit)) << "the stop did not end the pace";
}

}  // namespace
}  // namespace velmor
