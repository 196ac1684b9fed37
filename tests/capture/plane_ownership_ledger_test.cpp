#include "capture/plane_ownership_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "capture/sync_diagnostics.h"
#include "platform/clock.h"
#include "protocol/tile_frame_writer.h"
#include "tests/capture/ownership_records.h"

namespace velmor {
namespace {

TEST(ArbitrateTileTest, ExactShowsWhileNewestOrUntilTheLoanIsPresented) {
    const struct {
        TilePlaneState state;
        uint64_t presented;
        bool exact;
    } cases[] = {
        {MakeHostTilePlaneState(0, 9, 0, 4, true), 0, false},  // never sent exact
        {MakeHostTilePlaneState(5, 3, 1, 2, false), 0, true},
        {MakeHostTilePlaneState(5, 5, 10, 9, false), 0, true},
        {MakeHostTilePlaneState(5, 5, 9, 10, true), 0, true},  // lent at the same generation
        {MakeHostTilePlaneState(5, 8, 1, 2, true), 4, true},
        {MakeHostTilePlaneState(5, 8, 1, 2, true), 6, false},
        {MakeHostTilePlaneState(5, 8, 1, 2, true), 8, false},
        {MakeHostTilePlaneState(5, 8, 1, 2, false), 4, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ArbitrateTile(cases[i].state, cases[i].presented), cases[i].exact) << i;
    }
}

// A 1920x1080 picture: 60 x 34 tiles, the last row 24 pixels high.
class PlaneOwnershipLedgerTest : public ::testing::Test {
  protected:
    PlaneOwnershipLedgerTest() { ledger_.Reset(1920, 1080, 60, 34); }

    static constexpr size_t kTiles = 60 * 34;
    static constexpr size_t kLastTile = kTiles - 1;

    // One exact record over a tile, as a frame emits it.
    static std::vector<uint8_t> ExactRecord(size_t tile) {
        TileRecordHeader head;
        head.x = static_cast<uint16_t>(tile % 60 * 32);
        head.y = static_cast<uint16_t>(tile / 60 * 32);
        head.w = 32;
        head.h = 32;
        head.mode = TileMode::Solid;
        std::vector<uint8_t> records;
        const uint8_t colour[4] = {1, 2, 3, 0};
        AppendTileRecord(records, head, colour);
        return records;
    }
    // A digest of `exactTiles` at `watermark`; the ledger's row counts are not compared.
    static PlaneDigestWatermarkedHeader Digest(const std::vector<uint8_t>& exactTiles,
                                               uint64_t watermark, uint64_t presented) {
        PlaneDigestWatermarkedHeader header;
        header.columns = 60;
        header.rows = 34;
        header.presentedGeneration = presented;
        uint64_t hash = 0xCBF29CE484222325ull;
        for (const uint8_t b : exactTiles) {
            hash = (hash ^ b) * 0x100000001B3ull;
        }
        for (size_t i = 0; i < 8; ++i) {
            header.reserved[i] = static_cast<uint8_t>(hash >> (8 * i));
        }
        header.watermark = watermark;
        return header;
    }

    platform::ManualClock clock_;
    platform::ScopedClockOverride clockOverride_{clock_};
    std::vector<uint32_t> owedExact_;
    // On, so a test sees what the digest checks report to it.
    syncdiag::Diagnostics diagnostics_{syncdiag::Mode::kNormal, "env"};
    PlaneOwnershipLedger ledger_{[this](uint32_t tile) { owedExact_.push_back(tile); },
                                 diagnostics_};
    std::vector<uint8_t> records_;
};

// The count the video plane's encoder rests on follows every way a loan begins or ends.
TEST_F(PlaneOwnershipLedgerTest, LentTilesFollowEveryLoanAndReturn) {
    EXPECT_EQ(ledger_.LentTiles(), 0u);
    ASSERT_TRUE(ledger_.Lend(5, 7, records_));
    ASSERT_TRUE(ledger_.Lend(6, 7, records_));
    EXPECT_FALSE(ledger_.Lend(6, 8, records_));
    EXPECT_EQ(ledger_.LentTiles(), 2u);
    ledger_.Reclaim(5);
    ledger_.Reclaim(5);  // already exact
    ledger_.Reclaim(7);  // never lent
    EXPECT_EQ(ledger_.LentTiles(), 1u);
    ledger_.BookTileKeyframe(8, true, 1);  // the video plane keeps its loans
    EXPECT_EQ(ledger_.LentTiles(), 1u);
    ledger_.BookTileKeyframe(9, false, 1);
    EXPECT_EQ(ledger_.LentTiles(), 0u);
    ledger_.LendAllForFullFrameVideo(10, 1);
    EXPECT_EQ(ledger_.LentTiles(), kTiles);
    ledger_.ReclaimAll();
    EXPECT_EQ(ledger_.LentTiles(), 0u);
    ASSERT_TRUE(ledger_.Lend(5, 11, records_));
    ledger_.Reset(1920, 1080, 60, 34);
    EXPECT_EQ(ledger_.LentTiles(), 0u);
}

TEST_F(PlaneOwnershipLedgerTest, LendingAnnouncesTheLoanAndMovesTheTileToVideo) {
    ledger_.BookTileKeyframe(4, false, 1);
    EXPECT_TRUE(ArbitrateTile(ledger_.TileState(5), 4));
    EXPECT_EQ(ledger_.RecordSequence(), 1u);

    ASSERT_TRUE(ledger_.Lend(5, 7, records_));
    EXPECT_FALSE(ledger_.Lend(5, 8, records_));  // already lent
    ASSERT_TRUE(ledger_.Lend(kLastTile, 7, records_));
    EXPECT_FALSE(ledger_.Lend(kTiles, 7, records_));  // outside the grid
    const auto records = test::ParseOwnershipRecords(records_);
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

    // Tile 5 moved from the exact plane to the video plane at generation 7.
    EXPECT_TRUE(ledger_.IsLent(5));
    EXPECT_EQ(ledger_.LoanGeneration(5), 7u);
    EXPECT_EQ(ledger_.VideoGeneration(5), 7u);
    EXPECT_EQ(ledger_.TileState(5).videoSequence, 2u);
    EXPECT_EQ(ledger_.TileState(kLastTile).videoSequence, 3u);
    EXPECT_EQ(ledger_.RecordSequence(), 3u);
    EXPECT_EQ(ledger_.MaxHandoffGeneration(), 7u);
    const TilePlaneState lent = ledger_.TileState(5);
    EXPECT_FALSE(lent.exactIsNewest);
    EXPECT_EQ(lent.ownerGeneration, 7u);
    EXPECT_FALSE(ArbitrateTile(lent, 4));

    // And back: a newer exact record owns it again.
    ledger_.Reclaim(5);
    EXPECT_FALSE(ledger_.IsLent(5));
    ledger_.BookEmittedRecords(ExactRecord(5), 9, 1);
    EXPECT_EQ(ledger_.TileState(5).exactGeneration, 9u);
    EXPECT_TRUE(ArbitrateTile(ledger_.TileState(5), 7));
}

TEST_F(PlaneOwnershipLedgerTest, DisagreeingTilesAreSetRightByTheNextFrames) {
    ledger_.BookTileKeyframe(4, false, 1);
    for (const size_t tile : {size_t{5}, size_t{6}, kLastTile}) {
        ASSERT_TRUE(ledger_.Lend(tile, 7, records_));
    }
    records_.clear();
    ledger_.AppendMaintenanceRecords(records_, false, 0);  // the sweep's first step
    records_.clear();

    // A frame announces two lent tiles exact, and an unlent one video.
    std::vector<uint8_t> frame = ExactRecord(5);
    const std::vector<uint8_t> six = ExactRecord(6);
    frame.insert(frame.end(), six.begin(), six.end());
    TileRecordHeader head;
    head.x = 7 * 32;
    head.w = 32;
    head.h = 32;
    head.mode = TileMode::VideoHandoff;
    AppendValueRecord(frame, head, 8);
    EXPECT_EQ(ledger_.BookEmittedRecords(frame, 8, 2), 3u);
    EXPECT_EQ(owedExact_, std::vector<uint32_t>{7});
    EXPECT_EQ(ledger_.MaxHandoffGeneration(), 8u);

    // Tile 6 went back to exact meanwhile; tile 5's loan is announced again.
    ledger_.Reclaim(6);
    EXPECT_EQ(ledger_.AppendMaintenanceRecords(records_, false, 0), 1);
    const auto records = test::ParseOwnershipRecords(records_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].head.x, 160);
    EXPECT_EQ(records[0].payload, 7u);
    EXPECT_EQ(ledger_.TakePeriodCounts().handoffRecords, 1u);
    records_.clear();
    EXPECT_EQ(ledger_.AppendMaintenanceRecords(records_, false, 0), 0);  // once only
}

TEST_F(PlaneOwnershipLedgerTest, WatermarkFollowsEveryChangeAndHistoryKeeps128) {
    EXPECT_FALSE(ledger_.AppendWatermark(records_));  // nothing booked yet
    ledger_.BookTileKeyframe(3, false, 1);
    ASSERT_TRUE(ledger_.AppendWatermark(records_));
    const auto records = test::ParseOwnershipRecords(records_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].head.mode, TileMode::OwnershipWatermark);
    EXPECT_EQ(records[0].head.x, 0);
    EXPECT_EQ(records[0].head.w, 0);
    EXPECT_EQ(records[0].payload, 1u);
    EXPECT_FALSE(ledger_.AppendWatermark(records_));  // unchanged since

    // A digest at the first watermark is compared with the picture as it was then.
    ASSERT_TRUE(ledger_.Lend(0, 4, records_));
    const std::vector<uint8_t> allExact(kTiles, 1);
    ledger_.VerifyDigest(Digest(allExact, 1, 4), {}, nullptr);
    EXPECT_EQ(ledger_.DigestStatisticsSoFar().compared, 1u);
    EXPECT_EQ(ledger_.DigestStatisticsSoFar().mismatches, 0u);

    for (int frame = 0; frame < 129; ++frame) {
        ledger_.BookEmittedRecords(ExactRecord(1), 5, 2);
        ASSERT_TRUE(ledger_.AppendWatermark(records_));
    }
    const uint64_t newest = ledger_.RecordSequence();
    ledger_.VerifyDigest(Digest(allExact, newest - 127, 4), {}, nullptr);
    EXPECT_EQ(ledger_.DigestStatisticsSoFar().compared, 2u);
    EXPECT_EQ(ledger_.DigestStatisticsSoFar().expired, 0u);
    ledger_.VerifyDigest(Digest(allExact, newest - 128, 4), {}, nullptr);
    EXPECT_EQ(ledger_.DigestStatisticsSoFar().expired, 1u);
}

TEST_F(PlaneOwnershipLedgerTest, RefreshSweepBudgetFollowsTimeAndDigests) {
    for (size_t tile = 0; tile < kTiles; ++tile) {
        ASSERT_TRUE(ledger_.Lend(tile, 3, records_));
    }
    records_.clear();
    // The first step sweeps a whole period's share at most.
    EXPECT_EQ(ledger_.AppendMaintenanceRecords(records_, false, 0), 256);
    const struct {
        int64_t sinceLastMs;
        bool digests;
        int records;
    } cases[] = {{20, false, 40}, {16, false, 32}, {15, false, 0}, {20, true, 2}};
    for (const auto& c : cases) {
        clock_.AdvanceMs(c.sinceLastMs);
        EXPECT_EQ(ledger_.AppendMaintenanceRecords(records_, c.digests, 0), c.records)
            << c.sinceLastMs;
    }
    // A screen still for more than four seconds sweeps its tiles over ten seconds, at
    // least four a step.
    const int64_t lastCapture = platform::SteadyNowNs() - 5000 * 1'000'000LL;
    clock_.AdvanceMs(16);
    EXPECT_EQ(ledger_.AppendMaintenanceRecords(records_, false, lastCapture), 4);
    EXPECT_EQ(ledger_.TakePeriodCounts().refreshRecords, 256u + 40 + 32 + 2 + 4);

    // With nothing lent a sweep visits every tile once and stays where it was: the next
    // one starts after tile 333 again.
    ledger_.ReclaimAll();
    clock_.AdvanceMs(1000);
    EXPECT_EQ(ledger_.AppendMaintenanceRecords(records_, false, 0), 0);
    ASSERT_TRUE(ledger_.Lend(10, 3, records_));
    ASSERT_TRUE(ledger_.Lend(335, 3, records_));
    records_.clear();
    clock_.AdvanceMs(1000);
    ASSERT_EQ(ledger_.AppendMaintenanceRecords(records_, false, 0), 2);
    const auto records = test::ParseOwnershipRecords(records_);
    EXPECT_EQ(records[0].head.x, 335 % 60 * 32);
    EXPECT_EQ(records[1].head.x, 10 * 32);
}

TEST_F(PlaneOwnershipLedgerTest, RepairRowsReannounceLentTilesAndResendExactOnes) {
    ledger_.BookTileKeyframe(2, false, 1);
    ASSERT_TRUE(ledger_.Lend(2 * 60 + 1, 5, records_));
    ledger_.AppendMaintenanceRecords(records_, false, 0);  // the sweep's first step
    records_.clear();

    // The viewer counts no exact tile in six rows.
    std::vector<uint8_t> rowBytes(34, 60);
    for (const size_t row : {2, 3, 4, 5, 6, 7}) {
        rowBytes[row] = 0;
    }
    ledger_.VerifyDigest(Digest({}, ledger_.RecordSequence(), 2), rowBytes, nullptr);
    EXPECT_EQ(ledger_.DigestStatisticsSoFar().mismatches, 1u);
    EXPECT_EQ(diagnostics_.ViolationCount(syncdiag::Violation::kViewerHostStateMismatch), 1u);

    // Four rows a pass: the lent tile is announced again, every other tile owed exact.
    EXPECT_EQ(ledger_.AppendMaintenanceRecords(records_, false, 0), 1);
    EXPECT_EQ(test::ParseOwnershipRecords(records_).at(0).head.y, 64);
    EXPECT_EQ(owedExact_.size(), 4u * 60 - 1);
    EXPECT_EQ(std::count(owedExact_.begin(), owedExact_.end(), 2 * 60 + 1), 0);
    owedExact_.clear();
    EXPECT_EQ(ledger_.AppendMaintenanceRecords(records_, false, 0), 0);
    EXPECT_EQ(owedExact_.size(), 2u * 60);
    EXPECT_EQ(owedExact_.front(), 6u * 60);
}

// Viewers that skipped frames are sent again what the frames after the last one they
// hold drew, and nothing else: a still tile they hold right costs nothing. A viewer
// that cannot name a frame, or names one from before a whole picture or a new size, is
// sent every tile. A lent tile is the video plane's to show, never owed an exact copy.
TEST_F(PlaneOwnershipLedgerTest, RepairSendsAgainWhatTheFramesAfterTheNamedOneDrew) {
    constexpr size_t kLent = 7;
    ledger_.BookTileKeyframe(1, false, 10);
    ASSERT_TRUE(ledger_.Lend(kLent, 2, records_));
    ledger_.BookEmittedRecords(records_, 2, 11);
    ledger_.BookEmittedRecords(ExactRecord(100), 3, 12);
    ledger_.BookEmittedRecords(ExactRecord(200), 4, 13);
    ledger_.BookEmittedRecords(ExactRecord(100), 5, 14);

    std::vector<uint32_t> everyExactTile;
    for (uint32_t tile = 0; tile < kTiles; ++tile) {
        if (tile != kLent) {
            everyExactTile.push_back(tile);
        }
    }
    const struct {
        uint64_t intactThrough;
        std::vector<uint32_t> owed;
    } cases[] = {
        {14, {}},
        {13, {100}},
        {12, {100, 200}},
        {11, {100, 200}},
        {9, everyExactTile},  // before the keyframe: it lacks the whole picture
        {0, everyExactTile},
    };
    for (const auto& c : cases) {
        owedExact_.clear();
        ledger_.RepairTilesChangedAfter(c.intactThrough);
        std::sort(owedExact_.begin(), owedExact_.end());
        EXPECT_EQ(owedExact_, c.owed) << "after frame " << c.intactThrough;
    }

    // A new size: nobody's picture of the old one says anything of the new.
    ledger_.Reset(1920, 1080, 60, 34);
    owedExact_.clear();
    ledger_.RepairTilesChangedAfter(14);
    EXPECT_EQ(owedExact_.size(), kTiles);
}

}  // namespace
}  // namespace velmor
