/*
 * Tests when HostCaptureSession produces a plane maintenance frame and how viewer confirmations
 * gate it. The first test lends a tile and shows that the frame is withheld until a viewer
 * confirms video. It then checks the frame's header and its two ownership records, the 100 ms
 * spacing between frames, and that dropped confirmations or a reclaimed loan stop the frames. The
 * second test checks that confirmation and handoff queries take every viewer that was sent video
 * into account.
 */
#include <gtest/gtest.h>

#include "tests/capture/capture_session_fixture.h"
#include "tests/capture/ownership_records.h"

namespace velmor {
namespace {

using MaintenanceFrameTest = test::CaptureSessionFixture;

TEST_F(MaintenanceFrameTest, ProducedWhenDueForAConfirmedVideoPlane) {
    HostCaptureSession& s = Session();
    FrameHeader header;
    std::vector<uint8_t> payload;
    {
        const auto slots = s.LockFrame();
        // Ownership changes only under the frame lock; tile 3 is lent so that a record exists to
        // re-announce.
        ASSERT_TRUE(s.Ownership().Lend(3, 2, payload));
    }
    EXPECT_FALSE(s.EncodePlaneMaintenanceFrame(header, payload));  // no viewer confirmed

    // Viewer 9 was sent video 4, and feedback 4 confirms it.
    s.NoteViewerVideoSent(9, 4);
    s.OnViewerVideoFeedback(9, Feedback(4));
    Show(platform::MakeSolidFrame(128, 64, 0xFF808080));
    const uint64_t published = stream_.framesPublished;
    ASSERT_TRUE(s.EncodePlaneMaintenanceFrame(header, payload));
    EXPECT_EQ(stream_.framesPublished, published + 1);
    EXPECT_EQ(header.magic, kFrameMagic);
    EXPECT_EQ(header.width, 128u);
    EXPECT_EQ(header.recordCount, 2u);  // the re-announced loan and the watermark
    EXPECT_EQ(header.rawSize, payload.size());
    EXPECT_EQ(header.wireSize, payload.size());
    // Maintenance frames carry their own sequence, which starts at 1.
    EXPECT_EQ(header.frameSequence, 1u);
    EXPECT_EQ(header.keyframe, 0);
    EXPECT_EQ(header.compression, 0);
    EXPECT_EQ(header.generation, s.Intake().Generation());
    const auto records = test::ParseOwnershipRecords(payload);
    ASSERT_EQ(records.size(), 2u);
    // Tile 3 begins at x = 3 * 32 = 96.
    EXPECT_EQ(records[0].head.x, 96);
    EXPECT_EQ(records[1].head.mode, TileMode::OwnershipWatermark);

    // 99 ms after the last frame it is not yet due; at 100 ms it is.
    clock_.AdvanceMs(99);
    EXPECT_FALSE(s.EncodePlaneMaintenanceFrame(header, payload));
    clock_.AdvanceMs(1);
    ASSERT_TRUE(s.EncodePlaneMaintenanceFrame(header, payload));
    EXPECT_EQ(header.frameSequence, 2u);
    EXPECT_EQ(header.recordCount, 2u);

    // A codec change drops every confirmation until the viewer decodes again.
    s.InvalidateVideoConfirmations("negotiated codec changed");
    EXPECT_TRUE(log_.WaitFor(
        "HostCaptureSession: dropped 1 viewer video confirmation(s) (negotiated codec changed)"));
    clock_.AdvanceMs(500);
    // Without confirmations, no frame is made even 500 ms later.
    EXPECT_FALSE(s.EncodePlaneMaintenanceFrame(header, payload));
    s.OnViewerVideoFeedback(9, Feedback(5));
    {
        const auto slots = s.LockFrame();
        s.Ownership().Reclaim(3);
    }
    EXPECT_FALSE(s.EncodePlaneMaintenanceFrame(header, payload));  // nothing lent
}

TEST_F(MaintenanceFrameTest, ConfirmationTestsNeedEveryViewer) {
    HostCaptureSession& s = Session();
    EXPECT_FALSE(s.VideoPlaneConfirmed());
    EXPECT_FALSE(s.AnyViewerReportsPlaneDigest());
    EXPECT_FALSE(s.HasUnsatisfiedHandoff());
    s.OnViewerVideoFeedback(1, Feedback(3));
    s.NoteViewerVideoSent(2, 1);
    // Viewer 2 was sent video 1 but has not confirmed it, so viewer 1's feedback alone is not
    // enough.
    EXPECT_FALSE(s.VideoPlaneConfirmed());
    s.OnViewerVideoFeedback(2, Feedback(1));
    EXPECT_TRUE(s.VideoPlaneConfirmed());

    {
        const auto slots = s.LockFrame();
        std::vector<uint8_t> records;
        ASSERT_TRUE(s.Ownership().Lend(0, 6, records));
    }
    for (int picture = 0; picture < 8; ++picture) {  // the capture is at generation 8
        Redeposit(platform::MakeSolidFrame(128, 64, 0xFF808080));
    }
    PlaneDigestWatermarkedHeader digest;
    digest.presentedGeneration = 5;
    // Viewer 1 reports presenting generation 5, which leaves the handoff unsatisfied; generation 6
    // then satisfies it.
    s.OnViewerPlaneDigest(1, digest, {});
    EXPECT_TRUE(s.HasUnsatisfiedHandoff());
    digest.presentedGeneration = 6;
    s.OnViewerPlaneDigest(1, digest, {});
    EXPECT_FALSE(s.HasUnsatisfiedHandoff());
}

}  // namespace
}  // namespace velmor
