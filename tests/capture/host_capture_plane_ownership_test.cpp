#include <gtest/gtest.h>

#include "protocol/tile_frame_format.h"
#include "tests/capture/capture_session_fixture.h"

namespace velmor {
namespace {

struct OwnershipRecord {
    TileRecordHeader head;
    uint64_t payload = 0;
};

std::vector<OwnershipRecord> ParseRecords(const std::vector<uint8_t>& buffer) {
    std::vector<OwnershipRecord> records;
    for (size_t offset = 0; offset + 22 <= buffer.size(); offset += 22) {
        OwnershipRecord record;
        record.head = ParseTileRecordHeader(std::span<const uint8_t, kTileRecordHeaderSize>(
            buffer.data() + offset, kTileRecordHeaderSize));
        for (int i = 7; i >= 0; --i) {
            record.payload = (record.payload << 8) | buffer[offset + 14 + i];
        }
        records.push_back(record);
    }
    EXPECT_EQ(buffer.size() % 22, 0u);
    return records;
}

TEST(ArbitrateTileTest, ExactShowsWhileNewestOrUntilTheLoanIsPresented) {
    const auto hostState = [](uint64_t e, uint64_t v, uint64_t es, uint64_t vs, bool wasExact) {
        TilePlaneState state{e, v, es, vs};
        state.exactIsNewest = e > v || (e == v && e != 0 && es > vs);
        state.ownerGeneration = state.exactIsNewest ? e : v;
        state.exactHeldGeneration = e;
        state.wasExact = wasExact;
        return state;
    };
    const struct {
        TilePlaneState state;
        uint64_t presented;
        bool exact;
    } cases[] = {
        {hostState(0, 9, 0, 4, true), 0, false},  // never sent exact
        {hostState(5, 3, 1, 2, false), 0, true}, {hostState(5, 5, 10, 9, false), 0, true},
        {hostState(5, 5, 9, 10, true), 0, true},  // lent at the same generation, not yet shown
        {hostState(5, 8, 1, 2, true), 4, true},  {hostState(5, 8, 1, 2, true), 6, false},
        {hostState(5, 8, 1, 2, true), 8, false}, {hostState(5, 8, 1, 2, false), 4, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ArbitrateTile(cases[i].state, cases[i].presented), cases[i].exact) << i;
    }
}

class PlaneOwnershipTest : public test::CaptureSessionFixture {
  protected:
    PlaneOwnershipTest() : CaptureSessionFixture({0, 0, 1920, 1080}) {}
    static constexpr size_t kLastTile = 33 * 60 + 59;
};

TEST_F(PlaneOwnershipTest, PendingHandoffsAreAnnouncedAndBooked) {
    HostCaptureSession& s = Session();
    ASSERT_EQ(s.videoLoanGeneration.size(), 2040u);
    s.exactGeneration[5] = 4;
    s.exactSequence[5] = 1;
    s.announcedExact[5] = 1;
    s.lastArbitration[5] = 1;
    s.recordSequence = 1;
    EXPECT_TRUE(ArbitrateTile(s.HostTilePlaneState(5), 4));

    s.videoLoanGeneration[5] = 7;
    s.videoLoanGeneration[kLastTile] = 7;
    s.pendingHandoffs = {5, -1, 5000, 6, static_cast<int32_t>(kLastTile)};
    s.lastRefreshTime = clock_.NowNs();  // no sweep step yet
    std::lock_guard slots(s.slotMutex);
    EXPECT_EQ(s.AppendPlaneMaintenanceTiles(true, false), 2);
    const auto records = ParseRecords(s.recordBuffer);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].head.mode, TileMode::VideoHandoff);
    EXPECT_EQ(records[0].head.x, 160);
    EXPECT_EQ(records[0].head.y, 0);
    EXPECT_EQ(records[0].head.length, 8u);
    EXPECT_EQ(records[0].payload, 7u);
    EXPECT_EQ(records[1].head.x, 1888);
    EXPECT_EQ(records[1].head.y, 1056);
    EXPECT_EQ(records[1].head.w, 32);
    EXPECT_EQ(records[1].head.h, 24);
    EXPECT_TRUE(s.pendingHandoffs.empty());
    EXPECT_EQ(s.handoffRecordCount, 2u);

    // Tile 5 moved from the exact plane to the video plane at generation 7.
    EXPECT_EQ(s.videoGeneration[5], 7u);
    EXPECT_EQ(s.videoSequence[5], 2u);
    EXPECT_EQ(s.videoSequence[kLastTile], 3u);
    EXPECT_EQ(s.recordSequence, 3u);
    EXPECT_EQ(s.announcedExact[5], 0);
    EXPECT_EQ(s.maxHandoffGeneration, 7u);
    const TilePlaneState lent = s.HostTilePlaneState(5);
    EXPECT_FALSE(lent.exactIsNewest);
    EXPECT_EQ(lent.ownerGeneration, 7u);
    EXPECT_FALSE(ArbitrateTile(lent, 4));

    // And back: a newer exact record owns it again.
    s.videoLoanGeneration[5] = 0;
    s.exactGeneration[5] = 9;
    s.exactSequence[5] = ++s.recordSequence;
    EXPECT_TRUE(ArbitrateTile(s.HostTilePlaneState(5), 7));
}

TEST_F(PlaneOwnershipTest, WatermarkFollowsEveryChangeAndHistoryKeeps128) {
    HostCaptureSession& s = Session();
    std::lock_guard slots(s.slotMutex);
    EXPECT_FALSE(s.AppendOwnershipWatermark());  // nothing booked yet
    s.recordSequence = 2;
    s.exactGeneration[0] = 3;
    ASSERT_TRUE(s.AppendOwnershipWatermark());
    const auto records = ParseRecords(s.recordBuffer);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].head.mode, TileMode::OwnershipWatermark);
    EXPECT_EQ(records[0].head.x, 0);
    EXPECT_EQ(records[0].head.w, 0);
    EXPECT_EQ(records[0].payload, 2u);
    EXPECT_FALSE(s.AppendOwnershipWatermark());  // unchanged since
    ASSERT_EQ(s.ownershipHistory.size(), 1u);
    EXPECT_EQ(s.ownershipHistory.back().exactGeneration[0], 3u);

    for (int frame = 0; frame < 129; ++frame) {
        ++s.recordSequence;
        ASSERT_TRUE(s.AppendOwnershipWatermark());
    }
    EXPECT_EQ(s.ownershipHistory.size(), 128u);
    EXPECT_EQ(s.ownershipHistory.back().watermark, s.recordSequence);
    EXPECT_EQ(s.ownershipHistory.front().watermark, s.recordSequence - 127);
}

TEST_F(PlaneOwnershipTest, RefreshSweepBudgetFollowsTimeAndDigests) {
    HostCaptureSession& s = Session();
    std::fill(s.videoLoanGeneration.begin(), s.videoLoanGeneration.end(), 3);
    const struct {
        int64_t sinceLastMs;
        bool digests;
        int records;
    } cases[] = {{20, false, 40}, {16, false, 32}, {15, false, 0}, {20, true, 2}};
    s.lastRefreshTime = clock_.NowNs();
    for (const auto& c : cases) {
        if (c.digests) {
            std::lock_guard viewers(s.viewerVideoMutex);
            s.viewerVideo[1].lastDigestTime = clock_.NowNs();
        }
        const int64_t before = s.lastRefreshTime;
        clock_.AdvanceMs(c.sinceLastMs);
        std::lock_guard slots(s.slotMutex);
        s.recordBuffer.clear();
        EXPECT_EQ(s.AppendPlaneMaintenanceTiles(true, false), c.records) << c.sinceLastMs;
        EXPECT_EQ(s.lastRefreshTime, c.records == 0 ? before : clock_.NowNs());
    }
    EXPECT_EQ(s.refreshCursor, 74u);

    // With nothing lent a sweep visits every tile once and stays where it was.
    std::fill(s.videoLoanGeneration.begin(), s.videoLoanGeneration.end(), 0);
    clock_.AdvanceMs(1000);
    std::lock_guard slots(s.slotMutex);
    EXPECT_EQ(s.AppendPlaneMaintenanceTiles(true, false), 0);
    EXPECT_EQ(s.refreshCursor, 74u);
    EXPECT_EQ(s.AppendPlaneMaintenanceTiles(false, false), 0);
}

TEST_F(PlaneOwnershipTest, RepairRowsReannounceLentTilesAndResendExactOnes) {
    HostCaptureSession& s = Session();
    s.videoLoanGeneration[2 * 60 + 1] = 5;
    s.suspectTiles.assign(2040, 0);
    {
        std::lock_guard repairs(s.repairRowsMutex);
        s.repairRows = {2, 40, 2, 2, 2, 2};
    }
    s.lastRefreshTime = clock_.NowNs();
    std::lock_guard slots(s.slotMutex);
    // Four rows a pass; row 40 lies beyond the grid.
    EXPECT_EQ(s.AppendPlaneMaintenanceTiles(true, false), 3);
    EXPECT_TRUE(s.TileIsSuspect(0, 2));
    EXPECT_FALSE(s.TileIsSuspect(1, 2));
    EXPECT_FALSE(s.TileIsSuspect(0, 3));
    std::lock_guard repairs(s.repairRowsMutex);
    EXPECT_EQ(s.repairRows.size(), 2u);
}

using MaintenanceFrameTest = test::CaptureSessionFixture;

TEST_F(MaintenanceFrameTest, ProducedWhenDueForAConfirmedVideoPlane) {
    HostCaptureSession& s = Session();
    FrameHeader header;
    std::vector<uint8_t> payload;
    s.videoLoanGeneration[3] = 2;
    EXPECT_FALSE(s.EncodePlaneMaintenanceFrame(header, payload));  // no viewer confirmed

    s.NoteViewerVideoSent(9, 4);
    s.OnViewerVideoFeedback(9, Feedback(4));
    Show(platform::MakeSolidFrame(128, 64, 0xFF808080));
    const uint64_t published = g_framesPublished;
    ASSERT_TRUE(s.EncodePlaneMaintenanceFrame(header, payload));
    EXPECT_EQ(g_framesPublished, published + 1);
    EXPECT_EQ(header.magic, kFrameMagic);
    EXPECT_EQ(header.width, 128u);
    EXPECT_EQ(header.recordCount, 2u);  // the re-announced loan and the watermark
    EXPECT_EQ(header.rawSize, payload.size());
    EXPECT_EQ(header.wireSize, payload.size());
    EXPECT_EQ(header.frameSequence, 1u);
    EXPECT_EQ(header.keyframe, 0);
    EXPECT_EQ(header.compression, 0);
    EXPECT_EQ(header.generation, s.captureGeneration.load());
    const auto records = ParseRecords(payload);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].head.x, 96);
    EXPECT_EQ(records[1].head.mode, TileMode::OwnershipWatermark);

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
    EXPECT_FALSE(s.EncodePlaneMaintenanceFrame(header, payload));
    s.OnViewerVideoFeedback(9, Feedback(5));
    s.videoLoanGeneration[3] = 0;
    EXPECT_FALSE(s.EncodePlaneMaintenanceFrame(header, payload));  // nothing lent
}

TEST_F(MaintenanceFrameTest, ConfirmationTestsNeedEveryViewer) {
    HostCaptureSession& s = Session();
    EXPECT_FALSE(s.VideoPlaneConfirmed());
    EXPECT_FALSE(s.AnyViewerReportsPlaneDigest());
    EXPECT_FALSE(s.HasUnsatisfiedHandoff());
    s.OnViewerVideoFeedback(1, Feedback(3));
    s.NoteViewerVideoSent(2, 1);
    EXPECT_FALSE(s.VideoPlaneConfirmed());
    s.OnViewerVideoFeedback(2, Feedback(1));
    EXPECT_TRUE(s.VideoPlaneConfirmed());

    s.maxHandoffGeneration = 6;
    s.captureGeneration = 8;
    std::unique_lock viewers(s.viewerVideoMutex);
    s.viewerVideo[1].presentedGeneration = 5;
    viewers.unlock();
    EXPECT_TRUE(s.HasUnsatisfiedHandoff());
    viewers.lock();
    s.viewerVideo[1].presentedGeneration = 6;
    viewers.unlock();
    EXPECT_FALSE(s.HasUnsatisfiedHandoff());
}

}  // namespace
}  // namespace velmor
