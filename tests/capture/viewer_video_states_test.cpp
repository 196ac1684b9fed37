#include "capture/viewer_video_states.h"

#include <gtest/gtest.h>

#include "capture/time_units.h"
#include "capture/video_encoder_settings.h"

namespace velmor {
namespace {

// A viewer that reports presented generations is judged by them alone; without such
// reports, by whether it decoded everything it was sent.
TEST(ViewerVideoStatesTest, BehindByPresentedGenerationElseByUndecodedUnits) {
    ViewerVideoStates viewers;
    EXPECT_FALSE(viewers.AnyBehind(6));
    viewers.NoteSent(1, 5, 0);
    viewers.NoteFeedback(1, 3, 0);
    EXPECT_TRUE(viewers.AnyBehind(6));  // 2 units undecoded
    viewers.NoteFeedback(1, 5, 0);
    EXPECT_FALSE(viewers.AnyBehind(6));

    viewers.NoteSent(2, 9, 0);
    viewers.NoteFeedback(2, 1, 0);
    EXPECT_TRUE(viewers.AnyBehind(6));
    viewers.NoteDigest(1, 6, false, 0, 0);  // viewer 1 presents generation 6
    EXPECT_FALSE(viewers.AnyBehind(6));     // viewer 2's undecoded units no longer count
    EXPECT_TRUE(viewers.AnyBehind(7));
}

TEST(ViewerVideoStatesTest, DeliveringWhileGenerationsRiseWithinFourIntervals) {
    ViewerVideoStates viewers;
    viewers.NoteDigest(1, 1, false, 0, 1000 * kNsPerMs);
    // The first rise has no interval yet: 33 ms, so a window of 132 ms.
    EXPECT_TRUE(viewers.AllDelivering(1132 * kNsPerMs));
    EXPECT_FALSE(viewers.AllDelivering(1133 * kNsPerMs));
    // Rises 10 ms apart are judged by the 33 ms floor, 900 ms apart by the 500 ms ceiling.
    viewers.NoteDigest(1, 2, false, 0, 1010 * kNsPerMs);
    EXPECT_EQ(viewers.Find(1)->generationIntervalMs, 10u);
    EXPECT_TRUE(viewers.AllDelivering(1142 * kNsPerMs));
    EXPECT_FALSE(viewers.AllDelivering(1143 * kNsPerMs));
    viewers.NoteDigest(2, 1, false, 0, 100 * kNsPerMs);
    viewers.NoteDigest(2, 2, false, 0, 1000 * kNsPerMs);
    EXPECT_EQ(viewers.Find(2)->generationIntervalMs, 900u);
    viewers.NoteDigest(2, 3, false, 0, 1900 * kNsPerMs);
    EXPECT_FALSE(viewers.AllDelivering(1950 * kNsPerMs));  // viewer 1 stopped rising
    viewers.Remove(1);
    EXPECT_TRUE(viewers.AllDelivering(3900 * kNsPerMs));
    EXPECT_FALSE(viewers.AllDelivering(3901 * kNsPerMs));
}

TEST(ViewerVideoStatesTest, StallIsReportedOncePerSecondOfStandstillAndOnlyWhenAsked) {
    constexpr int64_t kStart = 10'000 * kNsPerMs;
    ViewerVideoStates viewers;
    std::optional<ViewerVideoStates::Stall> stall;
    viewers.NoteSent(1, 40, kStart);
    viewers.NoteFeedback(1, 10, kStart);
    EXPECT_EQ(viewers.WatchDecoding(kStart, true, stall), 30u);  // the watch starts
    EXPECT_FALSE(stall);
    EXPECT_EQ(viewers.WatchDecoding(kStart + 999 * kNsPerMs, true, stall), 30u);
    EXPECT_FALSE(stall);
    viewers.WatchDecoding(kStart + 1000 * kNsPerMs, false, stall);  // a keyframe is already owed
    EXPECT_FALSE(stall);
    viewers.WatchDecoding(kStart + 1000 * kNsPerMs, true, stall);
    ASSERT_TRUE(stall);
    EXPECT_EQ(stall->decodedSequence, 10u);
    EXPECT_EQ(stall->sentSequence, 40u);
    EXPECT_EQ(stall->lag, 30u);
    EXPECT_EQ(stall->forNs, 1000 * kNsPerMs);
    stall.reset();
    viewers.WatchDecoding(kStart + 1999 * kNsPerMs, true, stall);  // the watch started again
    EXPECT_FALSE(stall);
    viewers.NoteFeedback(1, 11, kStart + 1999 * kNsPerMs);  // decoding moved: 29 behind is no stall
    viewers.WatchDecoding(kStart + 1999 * kNsPerMs, true, stall);
    viewers.WatchDecoding(kStart + 5000 * kNsPerMs, true, stall);
    EXPECT_FALSE(stall);
}

TEST(ViewerVideoStatesTest, LeavingViewerLeavesTheHighestFiguresAndTheCodecOfThoseLeft) {
    ViewerVideoStates viewers;
    viewers.NoteCodec(1, kVideoCodecHevc);
    EXPECT_EQ(viewers.NegotiatedCodec(), kVideoCodecHevc);
    viewers.NoteCodec(2, kVideoCodecH264);
    EXPECT_EQ(viewers.NegotiatedCodec(), kVideoCodecH264);
    viewers.NoteSent(1, 10, 0);
    viewers.NoteSent(2, 20, 0);
    viewers.NoteFeedback(1, 9, 0);
    viewers.NoteFeedback(2, 4, 0);
    EXPECT_EQ(viewers.LastSentSequence(), 20u);
    EXPECT_EQ(viewers.LastDecodedSequence(), 4u);
    EXPECT_TRUE(viewers.Remove(2));
    EXPECT_EQ(viewers.NegotiatedCodec(), kVideoCodecHevc);
    EXPECT_EQ(viewers.LastSentSequence(), 10u);
    EXPECT_EQ(viewers.LastDecodedSequence(), 9u);
    EXPECT_FALSE(viewers.Find(2));
    EXPECT_FALSE(viewers.Remove(1));
    EXPECT_EQ(viewers.NegotiatedCodec(), kVideoCodecHevc);  // kept for the next viewer
    EXPECT_EQ(viewers.LastSentSequence(), 0u);
    EXPECT_EQ(viewers.DropConfirmations(), 0u);
}

}  // namespace
}  // namespace velmor
