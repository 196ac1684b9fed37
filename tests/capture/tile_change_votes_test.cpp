/*
 * Checks the tile-change voting: the dense and motion bars set by a frame's tile count, the runs
 * CastFrameVotes keeps in a TileChangeRuns across successive frames, and the log lines it writes
 * once runs reach 30 frames and again when they drain. It also checks the level, heavy and busy
 * flags ComputeFrameLossiness derives from changed tiles, runs, the automatic flag and rate
 * pressure. Runs carry over between calls, so each test starts its own.
 */
#include <gtest/gtest.h>

#include "capture/tile_change_votes.h"
#include "tests/support/log_capture.h"

namespace velmor {
namespace {

// Builds one frame's change facts; tested and sharp default to zero, so no edge tile is examined
// unless a test passes them.
FrameChangeFacts Frame(uint32_t dirty, uint32_t total, uint32_t tested = 0, uint32_t sharp = 0) {
    FrameChangeFacts facts;
    facts.dirtyTiles = dirty;
    facts.totalTiles = total;
    facts.edgeTilesTested = tested;
    facts.edgeTilesSharp = sharp;
    return facts;
}

TEST(TileChangeVotesTest, BarsFollowTheGrid) {
    // 2040 is the 60 x 34 grid of 32-pixel tiles over 1920 x 1080 (1080 / 32 rounds up to 34), and
    // 920 the 40 x 23 grid over 1280 x 720; the motion bar stays 120 for both and rises only by
    // 8160 tiles.
    EXPECT_EQ(DenseBar(2040), 306);  // 1920 x 1080
    EXPECT_EQ(MotionBar(2040), 120);
    EXPECT_EQ(DenseBar(920), 40);  // 1280 x 720
    EXPECT_EQ(MotionBar(920), 120);
    EXPECT_EQ(MotionBar(8160), 244);
}

TEST(TileChangeVotesTest, DenseRunNeedsSoftEdgesAndThreeCalmFramesToEnd) {
    TileChangeRuns runs;
    // 40 of 920 tiles meets the dense bar of 40; the second frame tests five edge tiles and finds
    // none sharp, so both frames count toward the dense run.
    CastFrameVotes(runs, Frame(40, 920));
    CastFrameVotes(runs, Frame(40, 920, 5, 0));
    EXPECT_EQ(runs.denseRun, 2);
    for (int calm = 1; calm <= 2; ++calm) {
        CastFrameVotes(runs, Frame(39, 920));
        EXPECT_EQ(runs.denseRun, 2) << calm;
    }
    // Only the third frame below the bar ends the dense run, and the three calm frames are left
    // counted in calmRun.
    CastFrameVotes(runs, Frame(39, 920));
    EXPECT_EQ(runs.denseRun, 0);
    EXPECT_EQ(runs.calmRun, 3);

    // One sharp tile in five is enough to call the frame sharp and end the run.
    CastFrameVotes(runs, Frame(500, 920));
    CastFrameVotes(runs, Frame(500, 920, 5, 1));
    EXPECT_EQ(runs.denseRun, 0);
    EXPECT_EQ(runs.churnRun, 2);  // churn counts whatever the edges
}

TEST(TileChangeVotesTest, SustainedChurnAndMotionAreLoggedOnceAndDrain) {
    test::LogCapture log;
    TileChangeRuns runs;
    for (int i = 0; i < 31; ++i) {
        // 400 of 2040 tiles is over both the dense bar of 306 and the motion bar of 120, so every
        // frame extends churn and motion.
        CastFrameVotes(runs, Frame(400, 2040));
    }
    EXPECT_EQ(runs.churnRun, 31);
    EXPECT_EQ(runs.motionRun, 31);
    for (int i = 0; i < 3; ++i) {
        CastFrameVotes(runs, Frame(0, 2040));
    }
    EXPECT_EQ(runs.churnRun, 0);
    EXPECT_EQ(runs.motionRun, 0);
    EXPECT_EQ(log.CountAfterFlush("[CHURN] 30 dense frames in a row - sustained churn"), 1);
    EXPECT_EQ(log.CountAfterFlush("[MOTION] 30 frames over 120 tiles - sustained motion"), 1);
    EXPECT_EQ(log.CountAfterFlush("[CHURN] churn drained after 31 frames"), 1);
    EXPECT_EQ(log.CountAfterFlush("[MOTION] motion drained after 31 frames"), 1);
    EXPECT_EQ(log.CountAfterFlush("[DENSE] bar crossed: 400 voting tiles"), 1);
}

TEST(TileChangeVotesTest, LossyLevelFromTheShareOfChangedTiles) {
    struct Case {
        uint32_t dirty, total;
        int32_t churnRun, motionRun, denseRun;
        bool automatic;
        int32_t pressure;
        FrameLossiness expected;
    };
    const Case cases[] = {
        {10, 2040, 0, 0, 0, true, 0, {1, false, false}},
        {82, 2040, 0, 0, 0, false, 0, {2, false, true}},  // 4 percent, busy from 64 tiles
        {204, 2040, 0, 0, 0, false, 0, {3, true, true}},
        {400, 8000, 0, 0, 0, false, 0, {4, true, true}},
        {10, 2040, 30, 0, 0, false, 0, {2, false, false}},  // churn adds one
        {64, 2040, 0, 0, 0, true, 4, {5, true, true}},      // rate pressure
        {63, 2040, 0, 0, 0, true, 4, {1, false, false}},    // too few tiles
        {64, 2040, 0, 0, 0, false, 4, {1, false, true}},    // fixed profile
        {10, 2040, 0, 30, 3, false, 0, {1, true, true}},    // dense run: heavy
        {10, 1, 0, 0, 0, false, 0, {4, true, true}},        // T taken as 1
    };
    for (const Case& c : cases) {
        // Fresh runs for each case, so a row's run lengths come only from that row.
        TileChangeRuns runs;
        runs.churnRun = c.churnRun;
        runs.motionRun = c.motionRun;
        runs.denseRun = c.denseRun;
        const FrameLossiness got =
            ComputeFrameLossiness(c.dirty, c.total, runs, c.automatic, c.pressure);
        EXPECT_EQ(got.level, c.expected.level) << c.dirty << " of " << c.total;
        EXPECT_EQ(got.heavy, c.expected.heavy) << c.dirty << " of " << c.total;
        EXPECT_EQ(got.busy, c.expected.busy) << c.dirty << " of " << c.total;
    }
}

}  // namespace
}  // namespace velmor
