#include <gtest/gtest.h>

#include <vector>

#include "capture/host_capture_session.h"
#include "protocol/tile_frame_writer.h"
#include "tests/capture/capture_session_fixture.h"
#include "tests/capture/ownership_records.h"

namespace velmor {
namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001B3ull;
    }
    return hash;
}

// A 128x64 capture (4 x 2 tiles) with a confirmed video plane and the tile video bypass
// on: the whole picture was sent exact at generation 5 (watermark 1), then the bottom
// row lent to the video plane at generation 6 and announced again with one record.
class DigestVerificationTest : public test::CaptureSessionFixture {
  protected:
    void SetUp() override {
        CaptureSessionFixture::SetUp();
        HostCaptureSession& s = Session();
        s.NoteViewerVideoSent(kViewer, 4);
        s.OnViewerVideoFeedback(kViewer, Feedback(4));
        Show(platform::MakeSolidFrame(128, 64, 0xFF808080));
        ASSERT_TRUE(s.VideoPlaneConfirmed());
        // The first frame turns the video bypass on: the tiles' digests are checked only
        // while it is.
        FrameHeader header;
        std::vector<uint8_t> payload;
        ASSERT_TRUE(s.EncodeLatestReadyFrame(header, payload));
        ASSERT_TRUE(s.TileVideoBypass());
        const auto lock = s.LockFrame();
        PlaneOwnershipLedger& ledger = s.Ownership();
        std::vector<uint8_t> records;
        TileRecordHeader head;
        head.w = 128;
        head.h = 64;
        head.mode = TileMode::Raw;
        AppendTileRecord(records, head, std::vector<uint8_t>(128 * 64 * 4));
        ledger.BookEmittedRecords(records, 5, 1);
        ASSERT_TRUE(ledger.AppendWatermark(records));
        // The refresh sweep's first step, while nothing is lent, so that the passes below
        // sweep nothing.
        ledger.AppendMaintenanceRecords(records, false, 0);
        for (size_t tile = 4; tile < 8; ++tile) {
            ASSERT_TRUE(ledger.Lend(tile, 6, records));
        }
        records.clear();
        head.y = 32;
        head.h = 32;
        head.mode = TileMode::VideoHandoff;
        AppendValueRecord(records, head, 6);
        ledger.BookEmittedRecords(records, 6, 2);
        ASSERT_EQ(ledger.RecordSequence(), kWatermark);
    }

    // What the viewer reports, with `exactTiles` its per-tile choices.
    PlaneDigestWatermarkedHeader Digest(const std::vector<uint8_t>& exactTiles, uint64_t watermark,
                                        uint16_t marker = 0) {
        PlaneDigestWatermarkedHeader header;
        header.columns = 4;
        header.rows = 2;
        header.presentedGeneration = 6;
        const uint64_t hash = Fnv1a(exactTiles);
        for (size_t i = 0; i < 8; ++i) {
            header.reserved[i] = static_cast<uint8_t>(hash >> (8 * i));
        }
        header.watermark = watermark;
        header.rowBytes = 2;
        header.marker = marker;
        return header;
    }
    PlaneOwnershipLedger::DigestStatistics Statistics() {
        const auto lock = Session().LockFrame();
        return Session().Ownership().DigestStatisticsSoFar();
    }
    // The records of a maintenance pass.
    std::vector<test::OwnershipRecord> MaintenanceRecords() {
        const auto lock = Session().LockFrame();
        std::vector<uint8_t> records;
        Session().Ownership().AppendMaintenanceRecords(records, false, 0);
        return test::ParseOwnershipRecords(records);
    }

    static constexpr uint64_t kViewer = 9;
    static constexpr uint64_t kWatermark = 6;
    const std::vector<uint8_t> hostChoices_{1, 1, 1, 1, 0, 0, 0, 0};
};

TEST_F(DigestVerificationTest, AgreeingViewerQueuesNothing) {
    HostCaptureSession& s = Session();
    const std::vector<uint8_t> rows{4, 0};
    s.OnViewerPlaneDigest(kViewer, Digest(hostChoices_, kWatermark), rows);
    EXPECT_EQ(Statistics().received, 1u);
    EXPECT_EQ(Statistics().compared, 1u);
    EXPECT_EQ(Statistics().mismatches, 0u);
    EXPECT_TRUE(MaintenanceRecords().empty());
    const auto lock = s.LockFrame();
    for (size_t tile = 0; tile < 8; ++tile) {
        EXPECT_EQ(s.Ownership().TileState(tile).wasExact, tile < 4) << tile;
    }
}

TEST_F(DigestVerificationTest, CorruptedViewerCopyGetsItsRowRepaired) {
    HostCaptureSession& s = Session();
    // The viewer still shows its exact overlay over the lent bottom row.
    const std::vector<uint8_t> rows{4, 4};
    s.OnViewerPlaneDigest(kViewer, Digest(std::vector<uint8_t>(8, 1), kWatermark), rows);
    EXPECT_EQ(Statistics().mismatches, 1u);
    EXPECT_TRUE(log_.WaitFor(
        "HostCaptureSession: first differing row=1 hostExact=0 viewerExact=4 presentedGen=6"));
    EXPECT_TRUE(log_.WaitFor(
        "HostCaptureSession: PLANE DIVERGENCE -- the viewer's mask hash disagrees with what we "
        "sent (presentedGen=6, 1 of 2 row(s) differ, 1 queued for repair; 1 mismatches of 1 "
        "digests this session)."));

    // The same report again does not queue the row twice: the maintenance pass
    // re-announces the row's loans to the viewer once.
    s.OnViewerPlaneDigest(kViewer, Digest(std::vector<uint8_t>(8, 1), kWatermark), rows);
    const auto records = MaintenanceRecords();
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].head.mode, TileMode::VideoHandoff);
        EXPECT_EQ(records[i].head.y, 32);
        EXPECT_EQ(records[i].head.x, 32 * i);
        EXPECT_EQ(records[i].payload, 6u);
    }
    EXPECT_TRUE(MaintenanceRecords().empty());
}

TEST_F(DigestVerificationTest, ReferenceIsTheLiveStateOrTheNamedSnapshot) {
    HostCaptureSession& s = Session();
    const std::vector<uint8_t> rows{4, 0};
    s.OnViewerPlaneDigest(kViewer, Digest(hostChoices_, 0), rows);
    EXPECT_EQ(Statistics().withoutWatermark, 1u);
    s.OnViewerPlaneDigest(kViewer, Digest(hostChoices_, 2), rows);
    EXPECT_EQ(Statistics().expired, 1u);
    EXPECT_TRUE(
        log_.WaitFor("HostCaptureSession: plane digest watermark 2 is outside retained "
                     "history (current=6, retained=1); comparison skipped."));

    // At watermark 1 every tile was still exact.
    s.OnViewerPlaneDigest(kViewer, Digest(std::vector<uint8_t>(8, 1), 1),
                          std::vector<uint8_t>{4, 4});
    EXPECT_EQ(Statistics().compared, 1u);
    EXPECT_EQ(Statistics().mismatches, 0u);

    // Another grid size is dropped before anything is counted.
    auto other = Digest(hostChoices_, kWatermark);
    other.columns = 5;
    s.OnViewerPlaneDigest(kViewer, other, rows);
    EXPECT_EQ(Statistics().received, 3u);
}

TEST_F(DigestVerificationTest, TimingFollowsPresentedGenerationsAndTracesAreRationed) {
    HostCaptureSession& s = Session();
    const auto viewer = [&] { return s.ViewerVideo().Find(kViewer).value(); };
    auto digest = Digest(hostChoices_, kWatermark, 0xD1A6);
    s.OnViewerPlaneDigest(kViewer, digest, {});
    const int64_t firstRise = viewer().lastGenerationAdvanceTime;
    EXPECT_EQ(viewer().generationIntervalMs, 0u);
    EXPECT_TRUE(log_.WaitFor("[PLANE-DIGEST-TRACE] side=host source=9 cols=4 rows=2 hash=" +
                             std::to_string(Fnv1a(hostChoices_)) +
                             " digestGen=6 arbGen=6 snapshot=0 row=1 runs=0:4:5:6:1:6:0"));

    clock_.AdvanceMs(40);
    digest.presentedGeneration = 7;
    s.OnViewerPlaneDigest(kViewer, digest, {});
    EXPECT_EQ(viewer().generationIntervalMs, 40u);
    clock_.AdvanceMs(20);
    digest.presentedGeneration = 8;
    s.OnViewerPlaneDigest(kViewer, digest, {});
    EXPECT_EQ(viewer().generationIntervalMs, 35u);  // (20 + 3 x 40) / 4
    EXPECT_GT(viewer().lastGenerationAdvanceTime, firstRise);

    clock_.AdvanceMs(20);
    s.OnViewerPlaneDigest(kViewer, digest, {});  // no rise: only the digest time moves
    EXPECT_EQ(viewer().generationIntervalMs, 35u);
    EXPECT_EQ(viewer().lastDigestTime, platform::SteadyNowNs());
    EXPECT_EQ(log_.CountAfterFlush("row=0 runs="), 1);  // one trace within 4 s
}

}  // namespace
}  // namespace velmor
