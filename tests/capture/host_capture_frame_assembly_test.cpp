#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#include "capture/cursor_packet.h"
#include "protocol/input_packet.h"
#include "tests/capture/frame_assembly_fixture.h"
#include "tests/capture/ownership_records.h"
#include "tests/capture/tile_codec_harness.h"
#include "tests/support/recording_activity.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using codec::test::Gradient;
using codec::test::Noise;
using codec::test::TextLike;
using test::Encoded;

constexpr uint32_t kBackground = 0xFF3A6EA5u;

class FrameAssemblyTest : public test::FrameAssemblyFixture {
  protected:
    explicit FrameAssemblyTest(int width = 272, int height = 200)
        : FrameAssemblyFixture(width, height, kBackground) {}

    // A text-like picture exact on the viewer, then a viewer that decodes video turns the
    // video bypass on and the picture settles again.
    void ShowExactWithTheVideoPlaneOn() {
        HostCaptureSession& s = Session();
        desktop_.Paint(0, 0, 272, 200, TextLike());
        ASSERT_TRUE(Encode().sent);
        ASSERT_GT(Settle(), 0);
        s.NoteViewerVideoSent(9, 4);
        s.OnViewerVideoFeedback(9, Feedback(4));
        ASSERT_EQ(Encode().header.kind, FrameKind::VideoPlaneKeyframe);
        ASSERT_GT(Settle(), 0);
        ASSERT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
    }
};

TEST_F(FrameAssemblyTest, KeyframeThenTileFramesSettleToTheExactPicture) {
    desktop_.Paint(64, 32, 64, 64, TextLike());
    desktop_.Paint(160, 96, 64, 32, Gradient(5));
    desktop_.Paint(240, 160, 32, 40, Noise(4));
    const uint64_t keyframes = stream_.keyframesPublished;

    const Encoded first = Encode();
    ASSERT_TRUE(first.sent);
    EXPECT_EQ(first.header.magic, kFrameMagic);
    EXPECT_EQ(first.header.keyframe, 1);
    EXPECT_EQ(first.header.kind, FrameKind::LowBandwidthKeyframe);
    EXPECT_EQ(first.header.frameSequence, 1u);
    EXPECT_EQ(first.header.rawSize, LowBandwidthKeyframeBytes(272, 200));
    EXPECT_LT(first.header.wireSize, first.header.rawSize);
    EXPECT_EQ(first.header.engine, kHostCaptureEngine);
    EXPECT_EQ(first.header.sessionConstant, kFrameSessionConstant);
    EXPECT_EQ(stream_.keyframesPublished, keyframes + 1);
    EXPECT_EQ(Session().Refine().Pending(), 63);

    ASSERT_GT(Settle(), 0);
    EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
    EXPECT_TRUE(log_.WaitFor("[REFINE] restored"));

    // Nothing left to send: without the video bypass the frame still gets a header.
    const uint64_t sequence = Session().FrameSequence();
    const Encoded idle = Encode();
    EXPECT_FALSE(idle.sent);
    EXPECT_EQ(idle.header.magic, kFrameMagic);
    EXPECT_EQ(idle.header.recordCount, 0u);
    EXPECT_EQ(idle.header.wireSize, 0u);
    EXPECT_EQ(Session().FrameSequence(), sequence + 1);

    // A change is sent and decodes to the new picture.
    desktop_.Paint(100, 100, 30, 12, TextLike());
    const Encoded change = Encode();
    ASSERT_TRUE(change.sent);
    EXPECT_EQ(change.header.keyframe, 0);
    EXPECT_EQ(change.header.kind, FrameKind::Tiles);
    EXPECT_GT(change.header.recordCount, 0u);
    ASSERT_GT(Settle(), 0);
    EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
}

TEST_F(FrameAssemblyTest, NoReadySlotProducesNothing) {
    FrameHeader header;
    header.magic = 0;
    std::vector<uint8_t> payload;
    EXPECT_FALSE(Session().EncodeLatestReadyFrame(header, payload));
    EXPECT_EQ(header.magic, 0u);

    // The optional outputs are emptied on every call that claims a picture.
    Show(desktop_.Frame());
    std::vector<uint8_t> extra{1, 2, 3};
    bool flag = true;
    uint32_t count = 7;
    EXPECT_TRUE(Session().EncodeLatestReadyFrame(header, payload, &extra, &flag, &count));
    EXPECT_TRUE(extra.empty());
    EXPECT_FALSE(flag);
    EXPECT_EQ(count, 0u);
}

TEST_F(FrameAssemblyTest, WithTheVideoBypassAFrameWithoutRecordsWritesNoHeader) {
    HostCaptureSession& s = Session();
    VELMOR_SKIP_UNLESS(s.HasVideoEncoder(), "no video encoder");
    s.NoteViewerVideoSent(9, 4);
    s.OnViewerVideoFeedback(9, Feedback(4));
    desktop_.Paint(0, 0, 272, 200, TextLike());  // two colours in every tile: exact at once
    const uint64_t keyframes = stream_.keyframesPublished;

    const Encoded first = Encode();
    ASSERT_TRUE(first.sent);
    EXPECT_EQ(first.header.kind, FrameKind::VideoPlaneKeyframe);
    // A viewer joining now gets this key picture; what waits for it counts it.
    EXPECT_EQ(stream_.keyframesPublished, keyframes + 1);
    EXPECT_TRUE(first.payload.empty());
    EXPECT_TRUE(log_.WaitFor("tile video bypass enabled (all-viewer decode confirmation)"));

    bool quiet = false;
    for (int frame = 0; frame < 10 && !quiet; ++frame) {
        clock_.AdvanceMs(20);
        const uint64_t sequence = s.FrameSequence();
        const Encoded e = Encode();
        if (!e.sent) {
            quiet = true;
            EXPECT_EQ(e.header.magic, 0u);
            EXPECT_EQ(s.FrameSequence(), sequence);
        }
    }
    EXPECT_TRUE(quiet);
    EXPECT_TRUE(s.TileVideoBypass());
}

// A viewer whose copy of two rows of exact tiles went wrong says so in its plane digest.
// The host believes those tiles unchanged, yet the following frames send each of them
// exact again, and only them, until the viewer shows the picture pixel for pixel.
TEST_F(FrameAssemblyTest, DigestRowRepairSendsExactTilesAgainUntilTheViewerIsRight) {
    HostCaptureSession& s = Session();
    VELMOR_SKIP_UNLESS(s.HasVideoEncoder(), "no video encoder");
    ASSERT_NO_FATAL_FAILURE(ShowExactWithTheVideoPlaneOn());

    viewer_.SpoilRows(32, 32);   // tile row 1
    viewer_.SpoilRows(130, 10);  // part of tile row 4
    ASSERT_GT(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
    PlaneDigestWatermarkedHeader digest;
    digest.columns = 9;
    digest.rows = 7;
    digest.presentedGeneration = s.Intake().Generation();
    digest.watermark = s.Ownership().RecordSequence();
    digest.rowBytes = 7;
    const std::vector<uint8_t> exactPerRow{9, 0, 9, 9, 0, 9, 9};
    s.OnViewerPlaneDigest(9, digest, exactPerRow);
    ASSERT_TRUE(log_.WaitFor("2 of 7 row(s) differ, 2 queued for repair"));

    std::vector<std::pair<int, int>> resent;
    for (int frame = 0; frame < 30 && viewer_.DifferingPixels(desktop_.Pixels()) != 0; ++frame) {
        clock_.AdvanceMs(50);
        Encode();
        const auto tiles = RecordTiles();
        resent.insert(resent.end(), tiles.begin(), tiles.end());
    }
    EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
    std::sort(resent.begin(), resent.end());
    std::vector<std::pair<int, int>> expected;
    for (const int row : {1, 4}) {
        for (int column = 0; column < 9; ++column) {
            expected.emplace_back(column, row);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(resent, expected);
    EXPECT_EQ(s.Refine().Pending(), 0);
}

// A viewer skipped the tile frame that drew a change (it had fallen behind, or could not
// decode the frame) and asks for a keyframe. The video plane is on, so the keyframe is
// the plane's own, which carries no pixels: what the viewer skipped must still reach it,
// or those tiles stay wrong on that viewer until they next change. A request just after
// the host's own keyframe is answered too.
TEST_F(FrameAssemblyTest, AKeyframeAViewerAsksForWhileTheVideoPlaneIsOnRepairsWhatItSkipped) {
    HostCaptureSession& s = Session();
    VELMOR_SKIP_UNLESS(s.HasVideoEncoder(), "no video encoder");
    ASSERT_NO_FATAL_FAILURE(ShowExactWithTheVideoPlaneOn());

    clock_.AdvanceMs(50);
    desktop_.Fill(96, 64, 80, 40, 0xFF806040u);
    desktop_.Paint(100, 70, 30, 12, Gradient(3));
    Show(desktop_.Frame());
    FrameHeader skipped;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(s.EncodeLatestReadyFrame(skipped, payload));
    ASSERT_GT(skipped.recordCount, 0u);
    ASSERT_GT(viewer_.DifferingPixels(desktop_.Pixels()), 0u);

    // Right after the video plane's keyframe, as when the bypass has just turned on.
    s.TileKeyframes().Owe();
    ASSERT_EQ(Encode().header.kind, FrameKind::VideoPlaneKeyframe);
    s.RequestKeyframeFromViewer(kNoFrameIntact);
    const Encoded answer = EncodeReady();
    ASSERT_TRUE(answer.sent);
    EXPECT_EQ(answer.header.kind, FrameKind::VideoPlaneKeyframe);
    ASSERT_GT(Settle(), 0);
    EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u) << "the skipped change never came";
    EXPECT_TRUE(s.TileVideoBypass());
    EXPECT_FALSE(s.TileKeyframes().PictureOwed());
}

// The same on a busy screen: most of it moves in every frame, so the refine wave never
// finds the quiet it waits for. What a viewer skipped in the still part must reach it all
// the same, while the rest moves on, or that part stays as the viewer last saw it until it
// next changes.
class BusyScreenRepairTest : public FrameAssemblyTest {
  protected:
    static constexpr int kStillLeft = 192;
    static constexpr int kBarsTop = 40;
    static constexpr int kBarsBottom = 130;

    // A picture whose left part moves, captured 33 ms after the last.
    void CaptureWithMotion() {
        clock_.AdvanceMs(33);
        desktop_.Paint(0, 0, kStillLeft, 200, [frame = ++motion_](int x, int y) {
            return ((uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) * frame) | 0xFF000000u;
        });
        Show(desktop_.Frame());
    }
    // A second of motion, long enough for the left part to go to the video plane; then a
    // change in the still part that the viewer skips, and the viewer's request, naming
    // the last frame it holds or not.
    void SkipAChangeInTheStillPart(bool nameTheFrameHeld = false) {
        HostCaptureSession& s = Session();
        ASSERT_NO_FATAL_FAILURE(ShowExactWithTheVideoPlaneOn());
        for (int frame = 0; frame < 30; ++frame) {
            CaptureWithMotion();
            EncodeReady();
        }
        ASSERT_GT(s.Ownership().LentTiles(), 0u) << "the moving part never went to video";
        CaptureWithMotion();
        desktop_.Paint(
            kStillLeft, kBarsTop, 272 - kStillLeft, kBarsBottom - kBarsTop,
            [](int x, int y) { return 0xFF000000u | ((uint32_t(x / 3 + y / 5) % 3) * 0x405060u); });
        Show(desktop_.Frame());
        const uint64_t held = [&s] {
            const auto lock = s.LockFrame();
            return s.FrameSequence();
        }();
        FrameHeader skipped;
        std::vector<uint8_t> payload;
        ASSERT_TRUE(s.EncodeLatestReadyFrame(skipped, payload));
        ASSERT_GT(StillPartDiffers(), 0u);
        s.RequestKeyframeFromViewer(nameTheFrameHeld ? held : kNoFrameIntact);
    }
    // The still part's tiles that are owed an exact copy: above the bars, in them, and
    // below them.
    struct OwedStillTiles {
        int outsideTheBars = 0;
        int inTheBars = 0;
    };
    OwedStillTiles Owed() {
        HostCaptureSession& s = Session();
        const auto lock = s.LockFrame();
        OwedStillTiles owed;
        for (int row = 0; row < 7; ++row) {
            for (int column = kStillLeft / 32; column < 9; ++column) {
                if (!s.Refine().IsDegraded(static_cast<uint32_t>(TileIndex(column, row)))) {
                    continue;
                }
                const bool inTheBars = row >= kBarsTop / 32 && row <= (kBarsBottom - 1) / 32;
                ++(inTheBars ? owed.inTheBars : owed.outsideTheBars);
            }
        }
        return owed;
    }
    // Pixels of the still part that the viewer shows otherwise.
    size_t StillPartDiffers() const {
        return viewer_.DifferingPixelsIn(desktop_.Pixels(), kStillLeft, 0, 272 - kStillLeft, 200);
    }

    // The viewer's request is answered by the video plane's keyframe, which leaves the
    // still tiles `expected` owed an exact copy, and the still part comes right.
    void ExpectTheRepairOwes(bool nameTheFrameHeld, OwedStillTiles expected) {
        ASSERT_NO_FATAL_FAILURE(SkipAChangeInTheStillPart(nameTheFrameHeld));
        CaptureWithMotion();
        ASSERT_EQ(EncodeReady().header.kind, FrameKind::VideoPlaneKeyframe);
        const OwedStillTiles owed = Owed();
        EXPECT_EQ(owed.inTheBars, expected.inTheBars);
        EXPECT_EQ(owed.outsideTheBars, expected.outsideTheBars);
        int frames = 0;
        for (; frames < 30 && StillPartDiffers() != 0; ++frames) {
            CaptureWithMotion();
            EncodeReady();
        }
        EXPECT_EQ(StillPartDiffers(), 0u) << "after " << frames << " frames of motion";
    }

    uint32_t motion_ = 0;
};

TEST_F(BusyScreenRepairTest, WhatAViewerSkippedReachesItWhileTheRestOfTheScreenMoves) {
    VELMOR_SKIP_UNLESS(Session().HasVideoEncoder(), "no video encoder");
    ASSERT_NO_FATAL_FAILURE(SkipAChangeInTheStillPart());
    int frames = 0;
    for (; frames < 30 && StillPartDiffers() != 0; ++frames) {
        CaptureWithMotion();
        EncodeReady();
    }
    EXPECT_EQ(StillPartDiffers(), 0u) << "after " << frames << " frames of motion";
}

// A viewer that names the last frame it holds is sent again what the frames after it drew
// and no more: the bars it skipped, not the still tiles it holds right. One that cannot
// name a frame is sent every tile the video plane does not show. Either way the still
// part comes right while the rest moves.
TEST_F(BusyScreenRepairTest, AViewerThatNamesTheFrameItHoldsIsSentAgainOnlyWhatItSkipped) {
    VELMOR_SKIP_UNLESS(Session().HasVideoEncoder(), "no video encoder");
    ASSERT_NO_FATAL_FAILURE(ExpectTheRepairOwes(true, {.outsideTheBars = 0, .inTheBars = 12}));
}

TEST_F(BusyScreenRepairTest, AViewerThatCannotNameAFrameIsSentEveryStillTileAgain) {
    VELMOR_SKIP_UNLESS(Session().HasVideoEncoder(), "no video encoder");
    ASSERT_NO_FATAL_FAILURE(ExpectTheRepairOwes(false, {.outsideTheBars = 9, .inTheBars = 12}));
}

// While the full-frame HEVC plane shows the desktop, a viewer's request is answered by
// one keyframe of that plane, after which the frames go back to carrying nothing.
TEST_F(FrameAssemblyTest, AViewersRequestWhileTheFullFramePlaneRunsBringsOneKeyframe) {
    HostCaptureSession& s = Session();
    VELMOR_SKIP_UNLESS(s.HasVideoEncoder(), "no video encoder");
    s.NoteViewerVideoCodec(9, kVideoConfigCodecHevc);
    desktop_.Paint(0, 0, 272, 200, TextLike());
    ASSERT_TRUE(Encode().sent);  // the plane switches to HEVC at this first picture
    s.NoteViewerVideoSent(9, 4);
    s.OnViewerVideoFeedback(9, Feedback(4));
    bool fullFrame = false;
    for (int frame = 0; frame < 10 && !fullFrame; ++frame) {
        clock_.AdvanceMs(20);
        fullFrame = Encode().header.kind == FrameKind::FullFrameHevcKeyframe;
    }
    VELMOR_SKIP_UNLESS(fullFrame, "no HEVC encoder (libx265)");

    clock_.AdvanceMs(100);
    s.RequestKeyframeFromViewer(kNoFrameIntact);
    int keyframes = 0;
    for (int frame = 0; frame < 5; ++frame) {
        clock_.AdvanceMs(20);
        keyframes += Encode().header.keyframe == 1 ? 1 : 0;
    }
    EXPECT_EQ(keyframes, 1) << "a keyframe every frame";
}

// A screen captured once and never again, as a still X server delivers it: the half-size
// keyframe, then the video plane's keyframe once the viewer decodes video. The capture
// loop's re-deposits of that one picture carry on until every tile is exact again, alpha
// included. They come a capture loop turn or more apart, so the tiles the host re-detects
// against the half-size copy make no run of changes and none is lent to the video plane.
TEST_F(FrameAssemblyTest, StillScreenCapturedOnceSettlesExactFromRedepositsAlone) {
    HostCaptureSession& s = Session();
    VELMOR_SKIP_UNLESS(s.HasVideoEncoder(), "no video encoder");
    desktop_.Fill(0, 0, 272, 200, 0xFF204060u);
    desktop_.Fill(21, 13, 47, 70, 0xFFE0C0A0u);  // edges across tiles
    desktop_.Paint(150, 90, 60, 50, TextLike());
    const int64_t start = platform::SteadyNowNs();
    ASSERT_EQ(Encode().header.kind, FrameKind::LowBandwidthKeyframe);
    s.NoteViewerVideoSent(9, 4);
    s.OnViewerVideoFeedback(9, Feedback(4));

    bool lent = false;
    bool exact = false;
    for (int turn = 0; turn < 400 && !exact; ++turn) {
        clock_.AdvanceMs(25);
        s.CaptureLoopTurn(start);
        EncodeReady();
        const auto lock = s.LockFrame();
        const auto loans = s.Ownership().LoanGenerations();
        lent = lent || std::any_of(loans.begin(), loans.end(),
                                   [](uint64_t generation) { return generation != 0; });
        exact = s.Refine().Pending() == 0 && viewer_.Picture().pixels == desktop_.Pixels();
    }
    EXPECT_FALSE(lent);
    EXPECT_TRUE(exact) << viewer_.DifferingPixels(desktop_.Pixels()) << " pixels differ";
    EXPECT_TRUE(s.TileVideoBypass());
}

// An X server delivers a picture only when something changed, so a change captured once
// on a screen that then stays still must reach the viewer from that one picture and the
// capture loop's turns alone: no later capture brings it again.
class StillScreenChangeTest : public FrameAssemblyTest {
  protected:
    // Settles on a picture with two colours in every tile (exact at once), then captures
    // `change` once and lets the capture loop turn for a second with nothing captured.
    void ExpectChangeCapturedOnceArrives(const std::function<void()>& change,
                                         std::optional<FrameKind> frameOfTheChange) {
        desktop_.Paint(0, 0, 272, 200, TextLike());
        ASSERT_TRUE(Encode().sent);
        ASSERT_GT(Settle(), 0);
        ASSERT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);

        change();
        const Encoded captured = Encode();
        if (frameOfTheChange) {
            ASSERT_TRUE(captured.sent);
            ASSERT_EQ(captured.header.kind, *frameOfTheChange);
        }
        const int64_t start = platform::SteadyNowNs();
        for (int turn = 0; turn < 40; ++turn) {
            clock_.AdvanceMs(25);
            Session().CaptureLoopTurn(start);
            EncodeReady();
        }
        EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
        EXPECT_EQ(Session().Refine().Pending(), 0);
    }
};

// A tile held for its colour leaves as its hold ends: the capture loop deposits the
// picture again at that moment, ahead of its next refinement deposit 80 ms after the
// last (the loop's thread wakes for the moment, see HoldEndAlarmTest).
TEST_F(StillScreenChangeTest, AHeldTileLeavesWhenItsHoldEnds) {
    HostCaptureSession& s = Session();
    desktop_.Paint(0, 0, 272, 200, TextLike());
    ASSERT_TRUE(Encode().sent);
    ASSERT_GT(Settle(), 0);
    desktop_.Fill(96, 64, 32, 32, 0xFF3050D0u);
    const size_t held = TileIndex(3, 2);
    const int64_t start = platform::SteadyNowNs();
    Encode();
    ASSERT_TRUE(s.Refine().IsDegraded(held));
    ASSERT_EQ(s.HoldEnds().NextMs(), start / 1'000'000 + 150);

    // A turn of the loop after `ms`: whether it deposited the picture, then encoded.
    auto turnDeposits = [&](int64_t ms) {
        clock_.AdvanceMs(ms);
        const uint64_t before = Deposits();
        s.CaptureLoopTurn(start);
        EncodeReady();
        return Deposits() > before;
    };
    EXPECT_TRUE(turnDeposits(80)) << "the refinement deposit";
    EXPECT_TRUE(s.Refine().IsDegraded(held)) << "held for 80 ms only";
    EXPECT_FALSE(turnDeposits(69));
    ASSERT_TRUE(turnDeposits(1)) << "the hold ends 150 ms after the tile turned one colour";
    EXPECT_FALSE(s.Refine().IsDegraded(held));
    ASSERT_EQ(RecordTiles(), (std::vector<std::pair<int, int>>{{3, 2}}));
    EXPECT_EQ(viewer_.LastRecords().front().head.mode, TileMode::Solid);
    EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
    EXPECT_EQ(s.HoldEnds().NextMs(), 0);
}

// A viewer that reads slowly paces the encoder: each pass takes the newest of the
// pictures captured since the last one, while part of the screen moves in every picture
// (so the refine wave waits). A tile that turned one colour and stays so leaves once the
// colour has lasted, however many pictures each pass skips.
TEST_F(FrameAssemblyTest, AHeldTileLeavesOnceItsColourLastedHoweverManyPicturesAPassSkips) {
    desktop_.Paint(0, 0, 272, 200, TextLike());
    ASSERT_TRUE(Encode().sent);
    ASSERT_GT(Settle(), 0);
    constexpr int64_t kPictureEveryMs = 20;
    const size_t held = TileIndex(7, 5);
    const struct {
        int picturesPerPass;
        uint32_t colour;
    } cases[] = {{1, 0xFF3050D0u}, {3, 0xFFD05030u}, {4, 0xFF30D050u}, {8, 0xFFD0D030u}};
    uint32_t picture = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picturesPerPass);
        desktop_.Fill(224, 160, 32, 32, c.colour);
        const int64_t passEveryMs = kPictureEveryMs * c.picturesPerPass;
        int64_t firstSeenMs = -1;
        int64_t sentAfterMs = -1;
        for (int pass = 0; pass < 40 && sentAfterMs < 0; ++pass) {
            for (int p = 0; p < c.picturesPerPass; ++p) {
                clock_.AdvanceMs(kPictureEveryMs);
                desktop_.Paint(0, 0, 192, 128, Noise(++picture));  // 24 tiles
                Show(desktop_.Frame());
            }
            ASSERT_TRUE(EncodeReady().sent);
            const int64_t now = platform::SteadyNowMs();
            firstSeenMs = firstSeenMs < 0 ? now : firstSeenMs;
            if (!Session().Refine().IsDegraded(held)) {
                sentAfterMs = now - firstSeenMs;
            }
        }
        EXPECT_GE(sentAfterMs, 150);
        EXPECT_LT(sentAfterMs, 150 + passEveryMs);
        EXPECT_EQ(viewer_.DifferingPixelsIn(desktop_.Pixels(), 224, 160, 32, 32), 0u);
    }
}

// The viewer's first decoded video arrives with the change: the picture that holds it
// becomes the video plane's keyframe, which carries no pixels.
TEST_F(StillScreenChangeTest, ChangeCapturedAsTheVideoBypassOpens) {
    VELMOR_SKIP_UNLESS(Session().HasVideoEncoder(), "no video encoder");
    ExpectChangeCapturedOnceArrives(
        [&] {
            Session().NoteViewerVideoSent(9, 4);
            Session().OnViewerVideoFeedback(9, Feedback(4));
            desktop_.Fill(100, 40, 30, 20, 0xFFC03020u);
            desktop_.Fill(20, 130, 40, 12, 0xFF20C030u);
        },
        FrameKind::VideoPlaneKeyframe);
}

// A tile that turns one colour is held until the colour has lasted.
TEST_F(StillScreenChangeTest, TileTurningOneColour) {
    ExpectChangeCapturedOnceArrives([&] { desktop_.Fill(96, 64, 32, 32, 0xFF3050D0u); },
                                    std::nullopt);
}

TEST_F(FrameAssemblyTest, PayloadCheckDropsMalformedRecordsAndOwesAKeyframe) {
    const auto solid = [](uint16_t x, uint16_t y) {
        std::vector<uint8_t> bytes;
        TileRecordHeader head;
        head.x = x;
        head.y = y;
        head.w = 32;
        head.h = 32;
        head.mode = TileMode::Solid;
        const uint8_t colour[4] = {1, 2, 3, 0};
        AppendTileRecord(bytes, head, colour);
        return bytes;
    };
    const auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<uint8_t> overrun(14, 0);
    overrun[10] = 100;  // claims 100 bytes
    overrun.resize(18);
    const struct {
        const char* name;
        std::vector<uint8_t> records;
        int32_t advertised;
        bool accepted;
        int32_t finalCount;  // the watermark included
        const char* line;
    } cases[] = {
        {"13 stray bytes", join(solid(0, 0), std::vector<uint8_t>(13, 0xAB)), 1, false, 0, ""},
        {"a record running past the end", join(solid(0, 0), overrun), 2, false, 0,
         "[PAYLOAD] frame #00000: tile 1 (mode 0) claims 100 bytes but only 4 remain -- payload "
         "is malformed."},
        {"a miscounted frame", join(solid(0, 0), solid(32, 0)), 1, true, 3,
         "[PAYLOAD] frame #00000: walked 2 tile(s) and 0 trailing byte(s), but advertised 1. "
         "The viewer will desync here."},
        {"a sound frame", solid(64, 32), 1, true, 2, ""},
    };
    HostCaptureSession& s = Session();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lock = s.LockFrame();
        s.TileKeyframes().NoteTileKeyframeSent();
        s.Records().Buffer() = c.records;
        int32_t count = c.advertised;
        EXPECT_EQ(s.CheckFramePayload(5, count), c.accepted);
        EXPECT_EQ(s.TileKeyframes().Owed(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(count, c.finalCount);
        }
        if (*c.line != 0) {
            EXPECT_TRUE(log_.WaitFor(c.line));
        }
    }
}

TEST_F(FrameAssemblyTest, EmittedRecordsBookTheirPlaneAndSetDisagreementsRight) {
    HostCaptureSession& s = Session();
    const auto lock = s.LockFrame();
    PlaneOwnershipLedger& ledger = s.Ownership();
    std::vector<uint8_t>& frame = s.Records().Buffer();
    const size_t exactTile = TileIndex(1, 1);
    const size_t lentTile = TileIndex(2, 0);   // lent, but announced exact since
    const size_t videoTile = TileIndex(3, 0);  // announced to video, not lent
    ledger.BookTileKeyframe(1, false, 1);
    frame.clear();
    ASSERT_TRUE(ledger.Lend(lentTile, 4, frame));
    frame.clear();
    TileRecordHeader head;
    head.x = 64;
    head.y = 0;
    head.w = 32;
    head.h = 32;
    head.mode = TileMode::Solid;
    const uint8_t colour[4] = {9, 9, 9, 0};
    AppendTileRecord(frame, head, colour);
    ledger.BookEmittedRecords(frame, 3, 1);
    frame.clear();
    head.x = 32;
    head.y = 32;
    AppendTileRecord(frame, head, colour);
    head.x = 96;
    head.y = 0;
    head.mode = TileMode::VideoHandoff;
    AppendValueRecord(frame, head, 6);
    const uint64_t sequence = ledger.RecordSequence();
    const uint64_t desync = s.Statistics().PlaneDisagreements();

    int32_t count = 2;
    ASSERT_TRUE(s.CheckFramePayload(5, count));
    EXPECT_EQ(count, 3);  // and the watermark
    EXPECT_EQ(ledger.RecordSequence(), sequence + 2);
    EXPECT_EQ(ledger.TileState(exactTile).exactGeneration, 5u);
    EXPECT_EQ(ledger.TileState(exactTile).exactSequence, sequence + 1);
    EXPECT_FALSE(s.Refine().IsDegraded(exactTile));
    EXPECT_EQ(ledger.TileState(videoTile).videoGeneration, 6u);
    EXPECT_EQ(ledger.TileState(videoTile).videoSequence, sequence + 2);
    EXPECT_EQ(ledger.MaxHandoffGeneration(), 6u);
    EXPECT_TRUE(s.Refine().IsDegraded(videoTile));  // owed exact again, even while unchanged
    EXPECT_EQ(s.Statistics().PlaneDisagreements(), desync + 2);
    const auto watermark = test::ParseOwnershipRecords(
        std::vector<uint8_t>(frame.end() - kTileRecordHeaderSize - 8, frame.end()));
    ASSERT_EQ(watermark.size(), 1u);
    EXPECT_EQ(watermark[0].head.mode, TileMode::OwnershipWatermark);
    EXPECT_EQ(watermark[0].payload, ledger.RecordSequence());
    // The lent tile's loan is announced again by the next maintenance pass.
    std::vector<uint8_t> maintenance;
    ledger.AppendMaintenanceRecords(maintenance, false, 0);
    const auto records = test::ParseOwnershipRecords(maintenance);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].head.x, 64);
    EXPECT_EQ(records[0].payload, 4u);
}

TEST_F(FrameAssemblyTest, RefineWaveLeavesATileJustLentToVideoAlone) {
    desktop_.Paint(96, 64, 32, 32, TextLike());
    Encode();
    ASSERT_GT(Settle(), 0);
    HostCaptureSession& s = Session();
    const size_t tile = TileIndex(3, 2);
    clock_.AdvanceMs(300);
    const struct {
        int64_t lentMsAgo;
        bool refined;
    } cases[] = {{500, false}, {799, false}, {800, true}, {900, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lentMsAgo);
        Degrade({tile});
        {
            const auto lock = s.LockFrame();
            s.Holds().NoteLentToVideo(uint32_t(tile), platform::SteadyNowMs() - c.lentMsAgo);
        }
        const Encoded e = Encode();
        EXPECT_EQ(e.sent, c.refined);
        EXPECT_EQ(s.Refine().IsDegraded(uint32_t(tile)), !c.refined);
        if (c.refined) {
            EXPECT_EQ(RecordTiles(), (std::vector<std::pair<int, int>>{{3, 2}}));
        }
    }
}

TEST_F(FrameAssemblyTest, RefineWaveDefersUnreadableBlackButSendsOpaqueBlackOnceItLasted) {
    desktop_.Fill(0, 64, 32, 32, 0x00000000u);   // tile (0,2): nothing read back
    desktop_.Fill(64, 64, 32, 32, 0xFF000000u);  // tile (2,2): a black window
    const size_t unreadable = TileIndex(0, 2);
    const size_t black = TileIndex(2, 2);
    HostCaptureSession& s = Session();
    Encode();
    ASSERT_GT(Settle(1), 0);  // the half-size keyframe's copy of the unreadable tile stays owed
    clock_.AdvanceMs(300);
    Degrade({unreadable, black});
    {
        const auto lock = s.LockFrame();
        // The hold last saw another colour there: the wave meets black as a new colour.
        s.Holds().SolidLastedForRefine(uint32_t(black), 0xFFFFFFFFu, platform::SteadyNowMs());
    }
    const int64_t start = platform::SteadyNowMs();
    int64_t sentAfterMs = -1;
    for (int frame = 0; frame < 30 && sentAfterMs < 0; ++frame) {
        Encode();
        if (!s.Refine().IsDegraded(uint32_t(black))) {
            sentAfterMs = platform::SteadyNowMs() - start;
            ASSERT_EQ(RecordTiles(), (std::vector<std::pair<int, int>>{{2, 2}}));
            EXPECT_EQ(viewer_.LastRecords().front().head.mode, TileMode::Solid);
            // The window's own pixel, opaque as captured.
            EXPECT_EQ(viewer_.LastRecords().front().data, (std::vector<uint8_t>{0, 0, 0, 0xFF}));
        }
        clock_.AdvanceMs(10);
    }
    EXPECT_EQ(sentAfterMs, 150);
    EXPECT_TRUE(s.Refine().IsDegraded(uint32_t(unreadable)));
    // Deferred by the wave (and refused by the tile pass: nothing vouches for its zeros).
    const std::span<const int32_t> deferred = s.Deferrals().Exact();
    EXPECT_TRUE(std::all_of(deferred.begin(), deferred.end(),
                            [&](int32_t tile) { return size_t(tile) == unreadable; }));
    EXPECT_TRUE(s.Statistics().IsUnreadable(unreadable));
    EXPECT_EQ(s.Statistics().UnreadableCount(), 1u);
    EXPECT_TRUE(
        log_.WaitFor("[REFINE-DEFER] tile (0,64) 32x32 row=2 not refined: reason=source is one "
                     "flat colour colour=#000000 (src=currPixels, prevBitsValid=1"));

    // The period's census counts the tile the wave could not read.
    clock_.AdvanceMs(1000);
    Encode();
    EXPECT_TRUE(log_.WaitFor("debtTiles=1 "));
}

class RefineOrderTest : public FrameAssemblyTest {
  protected:
    RefineOrderTest() : FrameAssemblyTest(512, 320) {}  // 16 x 10 tiles
};

TEST_F(RefineOrderTest, TilesAroundTheRemotePointerComeFirst) {
    desktop_.Paint(0, 0, 512, 320, Noise(9));  // every tile costs a full raw record
    Encode();
    ASSERT_GT(Settle(), 0);
    const struct {
        int32_t x, y;
        std::vector<std::pair<int, int>> first;
    } cases[] = {
        // Rows -1..7 and columns -1..7 around tile (3,3), clipped to the grid.
        {100, 100, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {0, 1}}},
        // Beyond the grid's corner: the last tile, four rows and columns back.
        {600, 400, {{11, 5}, {12, 5}, {13, 5}, {14, 5}, {15, 5}, {11, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        stream_.remotePointer.x = c.x;
        stream_.remotePointer.y = c.y;
        DegradeEveryTile();
        clock_.AdvanceMs(50);
        ASSERT_TRUE(Encode().sent);
        const auto tiles = RecordTiles();
        ASSERT_GE(tiles.size(), c.first.size());
        EXPECT_EQ(std::vector(tiles.begin(), tiles.begin() + ptrdiff_t(c.first.size())), c.first);
        ASSERT_GT(Settle(), 0);
    }
}

TEST_F(RefineOrderTest, WithoutARemotePointerTheSweepResumesWhereItStopped) {
    desktop_.Paint(0, 0, 512, 320, Noise(3));
    Encode();
    ASSERT_GT(Settle(), 0);
    DegradeEveryTile();
    clock_.AdvanceMs(50);
    const int32_t cursor = Session().Refine().SweepCursor();
    ASSERT_TRUE(Encode().sent);
    const auto tiles = RecordTiles();
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(tiles.front(), std::make_pair(cursor % 16, cursor / 16));
    // The byte limit stopped the frame; the next one carries on where the sweep stopped.
    ASSERT_LT(tiles.size(), 160u);
    const int32_t stopped = Session().Refine().SweepCursor();
    ASSERT_TRUE(Encode().sent);
    EXPECT_EQ(RecordTiles().front(), std::make_pair(stopped % 16, stopped / 16));
}

// The largest screen the host captures, showing a picture of fine noise (a camera
// photo's grain): a whole-screen change codes to about 10 MB, the keyframe's half-size
// picture to 2 MB. No frame may be larger than the bound; a change goes out over several
// frames in row-major tile order, each frame complete, with no new capture needed.
class NoisyLargeScreenTest : public FrameAssemblyTest {
  protected:
    explicit NoisyLargeScreenTest(int width = 3072, int height = 1728)
        : FrameAssemblyTest(width, height) {}

    // Grain in every bit of every pixel (no two tiles alike), cheap to paint at this size.
    static codec::test::Content Grain(uint32_t seed) {
        return [seed](int x, int y) {
            uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
            h *= 2654435761u;
            h ^= h >> 15;
            h *= 2246822519u;
            h ^= h >> 13;
            return h | 0xFF000000u;
        };
    }

    // The tiles of the last frame's pixel records as row-major indices.
    std::vector<size_t> RecordIndices() const {
        std::vector<size_t> indices;
        for (const auto& [column, row] : RecordTiles()) {
            indices.push_back(TileIndex(column, row));
        }
        return indices;
    }
    // Encodes what is ready (no new capture) until nothing is, checking every frame's size;
    // the frames' tiles in order.
    std::vector<size_t> SendWhatIsReady(size_t& frames) {
        std::vector<size_t> sent;
        for (frames = 0; frames < 100; ++frames) {
            clock_.AdvanceMs(50);
            const Encoded e = EncodeReady();
            if (!e.sent) {
                break;
            }
            EXPECT_LE(e.payload.size(), TileFrameRecords::kMostBytes) << "frame " << frames;
            const std::vector<size_t> tiles = RecordIndices();
            sent.insert(sent.end(), tiles.begin(), tiles.end());
        }
        return sent;
    }
};

TEST_F(NoisyLargeScreenTest, EveryFrameStaysWithinTheBoundAndThePictureEndsExact) {
    desktop_.Paint(0, 0, 3072, 1728, Grain(11));
    const Encoded first = Encode();
    ASSERT_TRUE(first.sent);
    EXPECT_EQ(first.header.keyframe, 1);
    EXPECT_EQ(first.header.kind, FrameKind::Tiles) << "the half-size picture is 2 MB";
    EXPECT_LE(first.payload.size(), TileFrameRecords::kMostBytes);
    ASSERT_GT(Settle(0, 400), 0);
    EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u) << "the first picture";

    // A second picture, captured once: several frames, every tile once, in order.
    desktop_.Paint(0, 0, 3072, 1728, Grain(12));
    Show(desktop_.Frame());
    size_t frames = 0;
    const std::vector<size_t> sent = SendWhatIsReady(frames);
    EXPECT_GE(frames, 4u);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end())) << "tiles out of row-major order";
    EXPECT_EQ(sent.size(), Session().Geometry().Tiles());
    ASSERT_GT(Settle(0, 400), 0);
    EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u) << "the second picture";
}

// A smooth gradient over the largest screen, as a scaled 5K screen shows one, then its
// mirror image: every tile changes at once, more than one frame holds, and the host
// first sends near but not exact codings of it (the half-size key picture, then residuals
// a level or two off). Each picture is captured once and the screen stays still: the
// capture loop's turns alone must bring every tile exact.
TEST_F(NoisyLargeScreenTest, AWholeScreenGradientEndsExactFromTheCaptureLoopsTurnsAlone) {
    HostCaptureSession& s = Session();
    const auto gradient = [](bool mirrored) -> codec::test::Content {
        return [mirrored](int x, int y) {
            const auto across = uint32_t(mirrored ? 3071 - x : x);
            const auto down = uint32_t(y);
            return 0xFF000000u | across * 255 / 3071 << 16 | down * 255 / 1727 << 8 |
                   (across + down) * 255 / (3071 + 1727);
        };
    };
    const int64_t start = platform::SteadyNowNs();
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "the mirrored gradient" : "the gradient");
        desktop_.Paint(0, 0, 3072, 1728, gradient(mirrored));
        ASSERT_TRUE(Encode().sent);
        bool lossy = false;
        bool exact = false;
        for (int turn = 0; turn < 2000 && !exact; ++turn) {
            clock_.AdvanceMs(25);
            s.CaptureLoopTurn(start);
            EncodeReady();
            lossy = lossy || s.Refine().Pending() > 0;
            exact = s.Refine().Pending() == 0 && viewer_.Picture().pixels == desktop_.Pixels();
        }
        EXPECT_TRUE(lossy) << "no tile went out near but not exact: the test shows nothing";
        EXPECT_TRUE(exact) << viewer_.DifferingPixels(desktop_.Pixels()) << " pixels differ";
    }
}

// A grainy picture over a 1920x1080 screen codes to about 4 MB: several frames, and
// quicker to settle than the largest screen.
class SpreadChangeTest : public NoisyLargeScreenTest {
  protected:
    SpreadChangeTest() : NoisyLargeScreenTest(1920, 1080) {}

    // A grainy picture exact on the viewer, then a viewer that decodes video turns the
    // video bypass on and the picture settles again.
    void ShowGrainWithTheVideoPlaneOn() {
        HostCaptureSession& s = Session();
        desktop_.Paint(0, 0, 1920, 1080, Grain(11));
        ASSERT_TRUE(Encode().sent);
        ASSERT_GT(Settle(0, 400), 0);
        s.NoteViewerVideoSent(9, 4);
        s.OnViewerVideoFeedback(9, Feedback(4));
        ASSERT_EQ(Encode().header.kind, FrameKind::VideoPlaneKeyframe);
        ASSERT_GT(Settle(0, 400), 0);
        ASSERT_EQ(s.Ownership().LentTiles(), 0u);
    }
    // The picture captured anew for every frame, 20 ms apart, until the viewer shows it,
    // no frame larger than the bound and no tile lent to video; the frames it took.
    int SendUntilExactWithoutVideo() {
        int frames = 0;
        for (; frames < 100 && viewer_.DifferingPixels(desktop_.Pixels()) != 0; ++frames) {
            clock_.AdvanceMs(20);
            const Encoded e = Encode();
            EXPECT_LE(e.payload.size(), TileFrameRecords::kMostBytes) << "frame " << frames;
            EXPECT_EQ(Session().Ownership().LentTiles(), 0u)
                << "frame " << frames << " lent tiles to video";
        }
        EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u)
            << "after " << frames << " frames";
        return frames;
    }
};

// The picture is captured anew for every frame, 20 ms apart, as on a screen whose clock
// or pointer moves meanwhile: tiles still waiting for room in a frame must not count as
// changing in capture after capture, which would hand the still picture to video.
TEST_F(SpreadChangeTest, AStillPictureSpreadOverFramesStaysOffTheVideoPlane) {
    VELMOR_SKIP_UNLESS(Session().HasVideoEncoder(), "no video encoder");
    ASSERT_NO_FATAL_FAILURE(ShowGrainWithTheVideoPlaneOn());
    desktop_.Paint(0, 0, 1920, 1080, Grain(12));
    EXPECT_GE(SendUntilExactWithoutVideo(), 3)
        << "the picture fitted in fewer frames than it should";
}

// The viewer switches monitors: the other monitor's picture comes whole, and while it is
// still on its way a picture viewer puts a new picture there in bands, each in parts that
// are not whole tile rows (as a client's large image goes in several requests), every
// part captured 20 ms after the last. A capture catches tile rows half drawn, and
// finishing one is no motion: no tile goes to the video plane, and the picture ends exact.
TEST_F(SpreadChangeTest, APictureDrawnInPartsAfterAMonitorSwitchStaysOffTheVideoPlane) {
    HostCaptureSession& s = Session();
    VELMOR_SKIP_UNLESS(s.HasVideoEncoder(), "no video encoder");
    ASSERT_NO_FATAL_FAILURE(ShowGrainWithTheVideoPlaneOn());

    desktop_.Paint(0, 0, 1920, 1080, Grain(12));
    ASSERT_TRUE(Encode().sent);
    clock_.AdvanceMs(20);
    ASSERT_TRUE(EncodeReady().sent);
    clock_.AdvanceMs(1000);
    constexpr int kPartRows = 14;
    for (int top = 0; top < 1080; top += kPartRows) {
        desktop_.Paint(0, top, 1920, kPartRows,
                       [top](int x, int y) { return Grain(13)(x, top + y); });
        clock_.AdvanceMs(20);
        Encode();
        ASSERT_EQ(s.Ownership().LentTiles(), 0u) << "rows from " << top << " lent tiles to video";
    }
    SendUntilExactWithoutVideo();
}

// A typed character while a large change is still going out over several frames: it goes
// in the very next frame, first, whether its tile was already sent, still waits, or was
// never part of the large change; the remainder follows in row-major order and the
// picture ends exact.
TEST_F(SpreadChangeTest, ASmallChangeGoesInTheNextFrameBeforeTheRemainderOfALargeOne) {
    desktop_.Paint(0, 0, 1920, 1080, Grain(11));
    ASSERT_TRUE(Encode().sent);
    ASSERT_GT(Settle(0, 400), 0);
    struct Case {
        const char* tile;
        int column, row;
    };
    uint32_t seed = 20;
    for (const Case& c : {Case{"already sent", 3, 0}, Case{"still waiting", 55, 25},
                          Case{"outside the large change", 10, 31}}) {
        SCOPED_TRACE(c.tile);
        // A photo over every tile row but the last six.
        desktop_.Paint(0, 0, 1920, 28 * 32, Grain(++seed));
        ASSERT_TRUE(Encode().sent);
        const std::vector<size_t> first = RecordIndices();
        ASSERT_LT(first.size(), size_t{60 * 25}) << "the change went out in too few frames";

        desktop_.Paint(c.column * 32 + 8, c.row * 32 + 8, 8, 16, TextLike());
        clock_.AdvanceMs(20);
        ASSERT_TRUE(Encode().sent);
        const std::vector<size_t> next = RecordIndices();
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(next.front(), TileIndex(c.column, c.row)) << "the character waited";

        size_t frames = 0;
        std::vector<size_t> remainder(next.begin() + 1, next.end());
        const std::vector<size_t> rest = SendWhatIsReady(frames);
        remainder.insert(remainder.end(), rest.begin(), rest.end());
        EXPECT_TRUE(std::is_sorted(remainder.begin(), remainder.end()))
            << "the remainder out of row-major order";
        ASSERT_GT(Settle(0, 400), 0);
        EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
    }
}

TEST_F(FrameAssemblyTest, OneSecondOfFramesEndsAStatisticsPeriod) {
    desktop_.Paint(64, 32, 64, 64, TextLike());
    Encode();  // the keyframe starts the period
    for (int frame = 0; frame < 4; ++frame) {
        clock_.AdvanceMs(250);
        Encode();
    }
    EXPECT_TRUE(log_.WaitFor("frames=5 payload="));
    EXPECT_TRUE(log_.WaitFor("[TILE-CENSUS 1s] grid=9x7=63 fr/s=5"));
    EXPECT_TRUE(log_.WaitFor("[COPYRECT 1s] 0 displacement(s)"));
    EXPECT_EQ(Session().Statistics().Counters().frames, 0u);
}

// The pointer as the X server reports it, placed against a main display far to the
// right of the desktop's origin.
TEST(FrameAssemblyCursorTest, CursorRecordCarriesTheClampedPositionOnlyWhenItMoved) {
    test::XvfbServer xvfb(320, 200);
    ASSERT_TRUE(xvfb.Started());
    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    client.WarpPointer(10, 20);

    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    test::LogCapture log;
    auto screen = std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, 96, 96});
    HostStreamState noViewerPointer;
    hostprivacy::PrivacyOverlays privacy;
    test::RecordingActivity activity;
    HostCaptureSession session(noViewerPointer, privacy, activity.journal, [screen] {
        return std::make_unique<platform::MemoryScreenSource>(screen);
    });
    session.Initialize();
    session.RunWithoutThreads();
    session.SetCapturedOrigin({40'010, 0});

    const platform::ScreenFrame frame = platform::MakeSolidFrame(96, 96, kBackground);
    test::ViewerFramePainter viewer(96, 96);
    const auto cursorRecords = [&] {
        session.DepositFrame(frame.Data(), uint64_t(frame.stride), 96, 96, 0, &frame);
        FrameHeader header;
        std::vector<uint8_t> payload;
        std::vector<std::vector<uint8_t>> packets;
        if (session.EncodeLatestReadyFrame(header, payload)) {
            EXPECT_TRUE(viewer.Apply(header, payload));
            for (const test::AppliedRecord& record : viewer.LastRecords()) {
                if (record.head.mode == TileMode::CursorPosition) {
                    packets.push_back(record.data);
                }
            }
        }
        clock.AdvanceMs(10);
        return packets;
    };
    EXPECT_TRUE(cursorRecords().empty());  // the keyframe carries pixels only
    const auto moved = cursorRecords();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], hostcursor::BuildPosition(true, -32768, 20, true));
    EXPECT_TRUE(cursorRecords().empty());  // the pointer did not move
    EXPECT_TRUE(log.WaitFor("[REMOTE-HAND] Host shipped cursor position (-40000, 20)"));
}

}  // namespace
}  // namespace velmor
