#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "capture/video_encoder_settings.h"
#include "tests/capture/capture_session_fixture.h"
#include "tests/capture/encoded_video_decoder.h"

namespace velmor {
namespace {

using VideoPlaneTest = test::CaptureSessionFixture;

TEST_F(VideoPlaneTest, NotifyRunsOutsideEveryCaptureLock) {
    std::atomic<int> calls{0};
    Session().SetVideoAuNotify([&] {
        ++calls;
        // Every capture lock is released: a held one would deadlock here. The deposit
        // count is read under the frame lock.
        (void)Session().Intake().DepositCount();
        (void)Session().Intake().LatestPixelBuffer();
        (void)Session().VideoUnits().Size();
        (void)Session().ViewerVideo().MaxLag();
        (void)Session().VideoPlane().FramesEncodedInPeriod();
    });
    stream_.profile = 1;
    LendTile();
    Show(platform::MakeSolidFrame(128, 64, 0xFF204060));  // fed to the encoder
    clock_.AdvanceMs(100);
    EXPECT_TRUE(Session().EncodeRepeatVideoFrame(clock_.NowNs()));  // the repeat path
    Show(platform::MakeSolidFrame(96, 64, 0xFF204060));             // a new size: a new epoch
    EXPECT_GE(calls.load(), 3);
}

TEST_F(VideoPlaneTest, KeyframeRequestsWithinHalfASecondOfAKeyframeAreIgnored) {
    const VideoPlaneEncoder& plane = Session().VideoPlane();
    Session().OnViewerVideoFeedback(1, Feedback(0, true));  // no keyframe yet
    EXPECT_TRUE(plane.IdrOwed());

    // A viewer's request and a sender's, waiting for a keyframe, follow one rule.
    const std::function<void()> requests[] = {
        [&] { Session().OnViewerVideoFeedback(1, Feedback(0, true)); },
        [&] { Session().RequestVideoKeyframe(); }};
    uint32_t colour = 0xFF204060;
    for (const auto& request : requests) {
        Show(platform::MakeSolidFrame(128, 64, ++colour));  // its keyframe unit pays the debt
        ASSERT_FALSE(plane.IdrOwed());
        clock_.AdvanceMs(499);
        request();
        EXPECT_FALSE(plane.IdrOwed());
        clock_.AdvanceMs(1);
        request();
        EXPECT_TRUE(plane.IdrOwed());
    }
}

TEST_F(VideoPlaneTest, UnconfirmedOrSilentViewerClosesTheVideoPlane) {
    Session().NoteViewerVideoSent(1, 60);
    EXPECT_TRUE(Session().CanUseVideoPlane());
    Session().NoteViewerVideoSent(1, 61);
    EXPECT_FALSE(Session().CanUseVideoPlane());
    Session().OnViewerVideoFeedback(1, Feedback(61));
    EXPECT_TRUE(Session().CanUseVideoPlane());

    // Behind, and neither fed back nor sent to for over 3 s.
    Session().NoteViewerVideoSent(1, 100);
    Session().OnViewerVideoFeedback(1, Feedback(90));
    clock_.AdvanceMs(3000);
    EXPECT_TRUE(Session().CanUseVideoPlane());
    clock_.AdvanceMs(1);
    EXPECT_FALSE(Session().CanUseVideoPlane());

    // A lower report lowers the host-wide figure but not the viewer's own.
    Session().OnViewerVideoFeedback(1, Feedback(80));
    EXPECT_EQ(Session().ViewerVideo().LastDecodedSequence(), 80u);
    EXPECT_EQ(Session().MaxViewerLag(), 10u);
    Session().RemoveViewerVideo(1);
    EXPECT_TRUE(Session().CanUseVideoPlane());
}

TEST_F(VideoPlaneTest, TwoViewersWithDifferentLagNeverDisturbEachOther) {
    // Each connection numbers its own frames: A is far along, B just joined.
    constexpr uint64_t kA = 11;
    constexpr uint64_t kB = 22;
    Session().AdaptVideoEncoderBitrate();  // arms the timer
    uint32_t sentA = 500;
    uint32_t sentB = 5;
    for (int turn = 0; turn < 6; ++turn) {
        clock_.AdvanceMs(500);
        // Sent to B last and fed back by A first: host-wide figures would mix them.
        Session().NoteViewerVideoSent(kA, ++sentA);
        Session().NoteViewerVideoSent(kB, ++sentB);
        Session().NoteViewerVideoSent(kA, sentA);
        Session().OnViewerVideoFeedback(kB, Feedback(sentB - 1));
        Session().OnViewerVideoFeedback(kA, Feedback(sentA - 1));
    }
    EXPECT_EQ(Session().MaxViewerLag(), 1u);
    EXPECT_FALSE(Session().VideoPlane().IdrOwed());
    EXPECT_EQ(log_.CountAfterFlush("viewer decode stalled"), 0);

    // B stops decoding while A keeps up: only B's stall forces an IDR.
    Session().NoteViewerVideoSent(kB, sentB + 40);
    for (int turn = 0; turn < 4; ++turn) {
        clock_.AdvanceMs(500);
        Session().NoteViewerVideoSent(kA, ++sentA);
        Session().OnViewerVideoFeedback(kA, Feedback(sentA));
        Session().AdaptVideoEncoderBitrate();
    }
    EXPECT_TRUE(Session().VideoPlane().IdrOwed());
    EXPECT_TRUE(log_.WaitFor("viewer decode stalled at seq " + std::to_string(sentB - 1)));
    EXPECT_TRUE(log_.WaitFor("(hostSeq=" + std::to_string(sentB + 40) + ", lag=41)"));
    EXPECT_EQ(Session().ViewerVideo().Find(kA)->decodedSequence, sentA);
    EXPECT_EQ(Session().ViewerVideo().Find(kB)->decodedSequence, sentB - 1);
}

TEST_F(VideoPlaneTest, HevcOnlyWhileEveryViewerDeclaredIt) {
    Session().NoteViewerVideoCodec(1, kVideoCodecHevc);
    EXPECT_EQ(Session().ViewerVideo().NegotiatedCodec(), kVideoCodecHevc);
    Session().NoteViewerVideoCodec(2, kVideoCodecH264);
    EXPECT_EQ(Session().ViewerVideo().NegotiatedCodec(), kVideoCodecH264);
    Session().NoteViewerVideoSent(3, 0);  // a third viewer that declared nothing yet
    Session().NoteViewerVideoCodec(2, kVideoCodecHevc);
    EXPECT_EQ(Session().ViewerVideo().NegotiatedCodec(), kVideoCodecH264);
    Session().RemoveViewerVideo(3);
    EXPECT_EQ(Session().ViewerVideo().NegotiatedCodec(), kVideoCodecHevc);
}

// The bitrate targets follow the captured size.
class VideoBitrateTest : public test::CaptureSessionFixture {
  protected:
    VideoBitrateTest() : CaptureSessionFixture({0, 0, 1920, 1080}) {}
};

TEST_F(VideoBitrateTest, BitrateFollowsThePathWithHysteresis) {
    Session().AdaptVideoEncoderBitrate();
    // Quiet WAN wants 4,354,560 and gets it after 3 s of calm.
    for (int step = 0; step < 6; ++step) {
        clock_.AdvanceMs(500);
        Session().AdaptVideoEncoderBitrate();
        EXPECT_EQ(Session().VideoBitrate().Bitrate(), 3'000'000u) << step;
    }
    clock_.AdvanceMs(500);
    Session().AdaptVideoEncoderBitrate();
    EXPECT_EQ(Session().VideoBitrate().Bitrate(), 4'354'560u);
    EXPECT_TRUE(
        log_.WaitFor("Dynamic HW video rate adapted 3000000 -> 4354560 bps (qDelay=0.0ms, lag=0)"));

    // A viewer 40 frames behind drops it to the severe floor after 750 ms.
    Session().NoteViewerVideoSent(1, 45);
    Session().OnViewerVideoFeedback(1, Feedback(5));
    clock_.AdvanceMs(100);
    Session().AdaptVideoEncoderBitrate();  // within 500 ms of the last check: nothing
    clock_.AdvanceMs(400);
    Session().AdaptVideoEncoderBitrate();
    clock_.AdvanceMs(500);
    Session().AdaptVideoEncoderBitrate();
    EXPECT_EQ(Session().VideoBitrate().Bitrate(), 4'354'560u);
    clock_.AdvanceMs(500);
    Session().AdaptVideoEncoderBitrate();
    EXPECT_EQ(Session().VideoBitrate().Bitrate(), 933'120u);

    // LAN-only and caught up: capped at the H.264 ceiling for a large capture.
    Redeposit(platform::MakeSolidFrame(2560, 1440, 0xFF204060));
    ASSERT_EQ(Session().Geometry().width, 2560u);
    stream_.lanOnly = true;
    Session().OnViewerVideoFeedback(1, Feedback(45));
    for (int step = 0; step < 8; ++step) {
        clock_.AdvanceMs(500);
        Session().AdaptVideoEncoderBitrate();
    }
    EXPECT_EQ(Session().VideoBitrate().Bitrate(), 16'000'000u);
}

TEST_F(VideoPlaneTest, RepeatCadenceSlowsDownOnAStaticScreen) {
    const struct {
        int32_t profile;
        uint32_t early, static1s, static4s;
    } cases[] = {
        {0, 33, 1500, 0},
        {1, 16, 1500, 0},
        {2, 33, 1500, 0},
        {3, 66, 1500, 0},
    };
    const auto picture = platform::MakeSolidFrame(128, 64, 0xFF204060);
    for (const auto& c : cases) {
        stream_.profile = c.profile;
        const int64_t lastCapture = clock_.NowNs();
        Redeposit(picture);
        EXPECT_EQ(Session().ComputeRepeatVideoIntervalMs(lastCapture + 500'000'000), c.early);
        EXPECT_EQ(Session().ComputeRepeatVideoIntervalMs(lastCapture + 1'500'000'000), c.static1s);
        EXPECT_EQ(Session().ComputeRepeatVideoIntervalMs(lastCapture + 4'500'000'000), c.static4s);
    }
    // A lagging viewer keeps a slow repeat; an owed IDR keeps the base cadence.
    stream_.profile = 2;
    const int64_t lastCapture = clock_.NowNs();
    Redeposit(picture);
    Session().NoteViewerVideoSent(1, 5);
    Session().OnViewerVideoFeedback(1, Feedback(3));
    EXPECT_EQ(Session().ComputeRepeatVideoIntervalMs(lastCapture + 1'500'000'000), 33u);
    EXPECT_EQ(Session().ComputeRepeatVideoIntervalMs(lastCapture + 4'500'000'000), 1000u);
    Session().OnViewerVideoFeedback(1, Feedback(3, true));  // no keyframe yet: one is owed
    EXPECT_EQ(Session().ComputeRepeatVideoIntervalMs(lastCapture + 4'500'000'000), 33u);
}

// The stop holds under every profile: the automatic profile's 33 ms floor paces repeats,
// it does not turn a stop into one.
TEST_F(VideoPlaneTest, AStillScreenWithEveryViewerCaughtUpStopsRepeatingUnderEveryProfile) {
    Session().TileKeyframes().NoteTileKeyframeSent();
    LendTile();
    uint32_t colour = 0xFF204060;
    uint32_t sent = 0;
    for (const int32_t profile : {0, 1, 2, 3}) {
        SCOPED_TRACE(profile);
        stream_.profile = profile;
        const int64_t start = clock_.NowNs();
        Show(platform::MakeSolidFrame(128, 64, ++colour));
        Session().NoteViewerVideoSent(1, ++sent);
        Session().OnViewerVideoFeedback(1, Feedback(sent));
        // Early on the loop repeats the picture at the profile's pace.
        const size_t shown = RingSize();
        clock_.AdvanceMs(100);
        Session().CaptureLoopTurn(start);
        EXPECT_GT(RingSize(), shown);

        clock_.AdvanceMs(4500);
        const size_t still = RingSize();
        for (int turn = 0; turn < 80; ++turn) {
            clock_.AdvanceMs(25);
            Session().CaptureLoopTurn(start);
        }
        EXPECT_FALSE(Session().EncodeRepeatVideoFrame(clock_.NowNs()));
        EXPECT_EQ(RingSize(), still);
    }
}

// Typing on an exact screen: the video plane shows nothing, so after the epoch's first
// keyframe nothing is coded until a viewer wants a keyframe or a tile is lent; the next
// picture is then coded against the last one coded, which the viewers still hold.
TEST_F(VideoPlaneTest, PicturesAreCodedOnlyWhileAViewerShowsOrAwaitsVideo) {
    HostCaptureSession& s = Session();
    s.TileKeyframes().NoteTileKeyframeSent();
    stream_.profile = 1;
    const int64_t start = clock_.NowNs();
    uint32_t colour = 0xFF204060;
    auto typeAndWait = [&] {
        Show(platform::MakeSolidFrame(128, 64, ++colour));
        for (int turn = 0; turn < 4; ++turn) {
            clock_.AdvanceMs(25);
            s.CaptureLoopTurn(start);
        }
    };
    typeAndWait();  // the new epoch's keyframe
    ASSERT_EQ(RingSize(), 1u);
    EXPECT_FALSE(s.VideoPlane().IdrOwed());
    typeAndWait();
    EXPECT_EQ(RingSize(), 1u);

    clock_.AdvanceMs(500);
    s.RequestVideoKeyframe();  // a joining viewer's sender
    typeAndWait();
    ASSERT_EQ(RingSize(), 2u);
    EXPECT_FALSE(s.VideoPlane().IdrOwed());
    typeAndWait();
    EXPECT_EQ(RingSize(), 2u);

    LendTile();
    typeAndWait();
    ASSERT_GE(RingSize(), 3u);
    test::EncodedVideoDecoder decoder(false);
    std::optional<test::DecodedPicture> picture;
    for (uint64_t sequence = 0; sequence < RingSize(); ++sequence) {
        VideoAccessUnit unit;
        ASSERT_EQ(s.VideoUnits().Read(sequence, unit), VideoUnitRing::ReadResult::kCopied);
        EXPECT_EQ(unit.keyframe, sequence < 2);
        picture = decoder.Decode(unit.bytes);
        ASSERT_TRUE(picture);
    }
    uint32_t centre = 0;
    std::memcpy(&centre, picture->bgra.data() + (32 * 128 + 64) * 4, 4);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(int((centre >> (8 * channel)) & 0xFF), int((colour >> (8 * channel)) & 0xFF),
                    3);
    }

    {
        const auto frameLock = s.LockFrame();
        s.Ownership().ReclaimAll();
    }
    const size_t reclaimed = RingSize();
    typeAndWait();
    EXPECT_EQ(RingSize(), reclaimed);
}

TEST_F(VideoPlaneTest, LastViewerLeavingResetsTheNetworkFigures) {
    Session().Telemetry().OnFrameSent(1, 100, 0);
    clock_.AdvanceMs(20);
    Session().Telemetry().OnAck(1);
    const float roundTrip = Session().Telemetry().SmoothedRttMs();
    ASSERT_GT(roundTrip, 0.0f);
    // The small capture wants the lowest bitrate, which it gets 1.5 s after its first turn.
    Session().AdaptVideoEncoderBitrate();  // arms the timer
    for (int step = 0; step < 2; ++step) {
        clock_.AdvanceMs(500);
        Session().AdaptVideoEncoderBitrate();
    }
    Session().NoteViewerVideoSent(1, 10);
    Session().NoteViewerVideoSent(2, 20);
    Session().RemoveViewerVideo(2);
    EXPECT_EQ(Session().ViewerVideo().LastSentSequence(), 10u);
    EXPECT_EQ(Session().Telemetry().SmoothedRttMs(), roundTrip);
    Session().RemoveViewerVideo(1);
    EXPECT_EQ(Session().Telemetry().SmoothedRttMs(), 0.0f);
    EXPECT_EQ(Session().ComputeRepeatVideoIntervalMs(clock_.NowNs()), 33u);

    // The adaptation starts over: its first turn arms the timer again and the decrease
    // is wanted afresh (without the restart it would have come at the second turn).
    for (int step = 0; step < 2; ++step) {
        clock_.AdvanceMs(500);
        Session().AdaptVideoEncoderBitrate();
    }
    EXPECT_EQ(Session().VideoBitrate().Bitrate(), 3'000'000u);
    clock_.AdvanceMs(1500);
    Session().AdaptVideoEncoderBitrate();
    EXPECT_EQ(Session().VideoBitrate().Bitrate(), 600'000u);
}

}  // namespace
}  // namespace velmor
