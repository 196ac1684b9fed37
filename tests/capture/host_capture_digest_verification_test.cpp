#include <gtest/gtest.h>

#include <vector>

#include "capture/host_capture_session.h"
#include "tests/capture/capture_session_fixture.h"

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
// on: the top row was last sent exact at generation 5, the bottom row lent to the video
// plane at generation 6.
class DigestVerificationTest : public test::CaptureSessionFixture {
  protected:
    void SetUp() override {
        CaptureSessionFixture::SetUp();
        HostCaptureSession& s = Session();
        s.NoteViewerVideoSent(kViewer, 4);
        s.OnViewerVideoFeedback(kViewer, Feedback(4));
        Show(platform::MakeSolidFrame(128, 64, 0xFF808080));
        ASSERT_TRUE(s.VideoPlaneConfirmed());
        std::lock_guard lock(s.slotMutex);
        s.tileVideoBypass = 1;
        for (size_t i = 0; i < 8; ++i) {
            const bool lent = i >= 4;
            s.exactGeneration[i] = 5;
            s.exactSequence[i] = 1;
            s.videoGeneration[i] = lent ? 6 : 0;
            s.videoSequence[i] = lent ? 2 : 0;
            s.videoLoanGeneration[i] = lent ? 6 : 0;
        }
        s.recordSequence = 2;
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
    std::vector<uint16_t> RepairRows() {
        std::lock_guard lock(Session().repairRowsMutex);
        return Session().repairRows;
    }

    static constexpr uint64_t kViewer = 9;
    const std::vector<uint8_t> hostChoices_{1, 1, 1, 1, 0, 0, 0, 0};
};

TEST_F(DigestVerificationTest, AgreeingViewerQueuesNothing) {
    HostCaptureSession& s = Session();
    const std::vector<uint8_t> rows{4, 0};
    s.OnViewerPlaneDigest(kViewer, Digest(hostChoices_, 2), rows);
    EXPECT_EQ(s.digestsReceived, 1u);
    EXPECT_EQ(s.digestsCompared, 1u);
    EXPECT_EQ(s.digestMismatches, 0u);
    EXPECT_TRUE(RepairRows().empty());
    EXPECT_EQ(s.lastArbitration, (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST_F(DigestVerificationTest, CorruptedViewerCopyGetsItsRowRepaired) {
    HostCaptureSession& s = Session();
    // The viewer still shows its exact overlay over the lent bottom row.
    const std::vector<uint8_t> rows{4, 4};
    s.OnViewerPlaneDigest(kViewer, Digest(std::vector<uint8_t>(8, 1), 2), rows);
    EXPECT_EQ(s.digestMismatches, 1u);
    EXPECT_EQ(RepairRows(), (std::vector<uint16_t>{1}));
    EXPECT_TRUE(log_.WaitFor(
        "HostCaptureSession: first differing row=1 hostExact=0 viewerExact=4 presentedGen=6"));
    EXPECT_TRUE(log_.WaitFor(
        "HostCaptureSession: PLANE DIVERGENCE -- the viewer's mask hash disagrees with what we "
        "sent (presentedGen=6, 1 of 2 row(s) differ, 1 queued for repair; 1 mismatches of 1 "
        "digests this session)."));

    // The same report again does not queue the row twice.
    s.OnViewerPlaneDigest(kViewer, Digest(std::vector<uint8_t>(8, 1), 2), rows);
    EXPECT_EQ(RepairRows(), (std::vector<uint16_t>{1}));

    // The maintenance pass re-announces the row's loans to the viewer.
    std::lock_guard lock(s.slotMutex);
    s.recordBuffer.clear();
    s.pendingHandoffs.clear();
    const int appended = s.AppendPlaneMaintenanceTiles(true, false);
    ASSERT_GE(appended, 4);
    ASSERT_GE(s.recordBuffer.size(), 4u * 22);
    for (size_t i = 0; i < 4; ++i) {  // hand-off records are 22 bytes each
        const TileRecordHeader head =
            ParseTileRecordHeader(std::span<const uint8_t, kTileRecordHeaderSize>(
                s.recordBuffer.data() + 22 * i, kTileRecordHeaderSize));
        EXPECT_EQ(head.mode, TileMode::VideoHandoff);
        EXPECT_EQ(head.y, 32);
        EXPECT_EQ(head.x, 32 * i);
    }
    EXPECT_TRUE(s.repairRows.empty());
}

TEST_F(DigestVerificationTest, ReferenceIsTheLiveStateOrTheNamedSnapshot) {
    HostCaptureSession& s = Session();
    const std::vector<uint8_t> rows{4, 0};
    s.OnViewerPlaneDigest(kViewer, Digest(hostChoices_, 0), rows);
    EXPECT_EQ(s.digestsWithoutWatermark, 1u);
    s.OnViewerPlaneDigest(kViewer, Digest(hostChoices_, 1), rows);
    EXPECT_EQ(s.digestsExpired, 1u);
    EXPECT_TRUE(
        log_.WaitFor("HostCaptureSession: plane digest watermark 1 is outside retained "
                     "history (current=2, retained=0); comparison skipped."));

    // At watermark 1 every tile was still exact.
    {
        std::lock_guard lock(s.slotMutex);
        s.ownershipHistory.push_back({1, std::vector<uint64_t>(8, 5), std::vector<uint64_t>(8, 0),
                                      std::vector<uint64_t>(8, 1), std::vector<uint64_t>(8, 0)});
    }
    s.OnViewerPlaneDigest(kViewer, Digest(std::vector<uint8_t>(8, 1), 1),
                          std::vector<uint8_t>{4, 4});
    EXPECT_EQ(s.digestsCompared, 1u);
    EXPECT_EQ(s.digestMismatches, 0u);

    // Another grid size is dropped before anything is counted.
    auto other = Digest(hostChoices_, 2);
    other.columns = 5;
    s.OnViewerPlaneDigest(kViewer, other, rows);
    EXPECT_EQ(s.digestsReceived, 3u);
}

TEST_F(DigestVerificationTest, TimingFollowsPresentedGenerationsAndTracesAreRationed) {
    HostCaptureSession& s = Session();
    const auto viewer = [&] {
        std::lock_guard lock(s.viewerVideoMutex);
        return s.viewerVideo.at(kViewer);
    };
    auto digest = Digest(hostChoices_, 2, 0xD1A6);
    s.OnViewerPlaneDigest(kViewer, digest, {});
    const int64_t firstRise = viewer().lastGenerationAdvanceTime;
    EXPECT_EQ(viewer().generationIntervalMs, 0u);
    EXPECT_TRUE(log_.WaitFor("[PLANE-DIGEST-TRACE] side=host source=9 cols=4 rows=2 hash=" +
                             std::to_string(Fnv1a(hostChoices_)) +
                             " digestGen=6 arbGen=6 snapshot=0 row=1 runs=0:4:5:6:1:2:0"));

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
