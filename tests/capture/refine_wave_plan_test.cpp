/*
 * Checks three helpers behind the refine wave. The first is the gate, whose four tests must all
 * pass before a wave starts. The second is the byte limit and tile allowance a frame gives to
 * refine records. The third maps a dirty rectangle to the tiles it touches. Each test runs a table
 * of inputs against expected outputs and traces every row by its name or values, so a failure
 * points at one case.
 */
#include <gtest/gtest.h>

#include "capture/dirty_rect_tile_range.h"
#include "capture/refine_wave_plan.h"

namespace velmor {
namespace {

// A quiet screen and link: every test passes.
RefineGateInputs Quiet() {
    // The baseline has 50 tiles awaiting refinement and ten seconds since the last motion and
    // degrade; each case changes only the inputs it tests.
    RefineGateInputs in;
    in.refinePendingTiles = 50;
    in.sinceMotionMs = 10'000;
    in.sinceDegradeMs = 10'000;
    return in;
}

TEST(RefineGateTest, HoldsTheWaveUntilScreenAndLinkAreQuiet) {
    const struct {
        const char* name;
        void (*change)(RefineGateInputs&);
        // Expected results of the four gate tests, in the order the gate reports them.
        bool dirty, motion, degrade, inFlight;
    } cases[] = {
        {"quiet", [](RefineGateInputs&) {}, true, true, true, true},
        {"10 dirty of 50 degraded", [](RefineGateInputs& in) { in.dirtyNonVideo = 10; }, false,
         true, true, true},
        {"8 dirty of 50 degraded", [](RefineGateInputs& in) { in.dirtyNonVideo = 8; }, true, true,
         true, true},
        {"10 dirty of 70 degraded",
         [](RefineGateInputs& in) {
             // These rows bracket the dirty test: 8 of 50 passes, 10 of 50 fails, and 10 of 70
             // passes again, so more pending tiles tolerate more dirty ones.
             in.dirtyNonVideo = 10;
             in.refinePendingTiles = 70;
         },
         true, true, true, true},
        {"257 dirty of 70 degraded",
         [](RefineGateInputs& in) {
             in.dirtyNonVideo = 257;
             in.refinePendingTiles = 70;
         },
         false, true, true, true},
        {"motion 240 ms ago", [](RefineGateInputs& in) { in.sinceMotionMs = 240; }, true, false,
         true, true},
        {"motion 240 ms ago with the bypass",
         [](RefineGateInputs& in) {
             // Motion 240 ms ago fails and 250 ms passes, so the quiet interval falls between
             // them; the tile video bypass lifts this test.
             in.sinceMotionMs = 240;
             in.tileVideoBypass = true;
         },
         true, true, true, true},
        {"motion 250 ms ago", [](RefineGateInputs& in) { in.sinceMotionMs = 250; }, true, true,
         true, true},
        {"dense run", [](RefineGateInputs& in) { in.denseRun = 3; }, true, false, true, true},
        {"churn run", [](RefineGateInputs& in) { in.churnRun = 30; }, true, false, true, true},
        {"motion run with the bypass",
         [](RefineGateInputs& in) {
             // The bypass does not lift the run-based motion tests: a motion run of 30 still
             // fails.
             in.motionRun = 30;
             in.tileVideoBypass = true;
         },
         true, false, true, true},
        {"degraded 150 ms ago", [](RefineGateInputs& in) { in.sinceDegradeMs = 150; }, true, true,
         false, true},
        {"degraded 150 ms ago with the bypass",
         [](RefineGateInputs& in) {
             // A degrade 150 ms ago fails only while the bypass is off.
             in.sinceDegradeMs = 150;
             in.tileVideoBypass = true;
         },
         true, true, true, true},
        {"96 KiB in flight", [](RefineGateInputs& in) { in.bytesInFlight = 98'304; }, true, true,
         true, false},
        {"just under 96 KiB in flight", [](RefineGateInputs& in) { in.bytesInFlight = 98'303; },
         true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefineGateInputs in = Quiet();
        c.change(in);
        // Passes must equal the four flags taken together, so a row also catches a gate that
        // ignores one of them.
        const RefineGate gate = EvaluateRefineGate(in);
        EXPECT_EQ(gate.dirtyOk, c.dirty);
        EXPECT_EQ(gate.motionOk, c.motion);
        EXPECT_EQ(gate.degradeOk, c.degrade);
        EXPECT_EQ(gate.inFlightOk, c.inFlight);
        EXPECT_EQ(gate.Passes(), c.dirty && c.motion && c.degrade && c.inFlight);
    }
}

TEST(RefineAllowanceTest, FollowsTheByteLimitAndTheCostOfOneTile) {
    const struct {
        FrameBudget budget;
        size_t recordBytes;
        double bytesPerTile;
        uint32_t dirty;
        uint64_t limit;
        uint32_t allowance;
    } cases[] = {
        {{65'536, 0, true}, 0, 2048, 0, 262'144, 192},       // 262144 / 384 + 1 capped
        {{65'536, 0, true}, 0, 600, 0, 262'144, 192},        // 262144 / 600 + 1 = 437
        {{65'536, 0, true}, 0, 600, 5, 262'144, 96},         // dirty frames take fewer
        {{65'536, 0, true}, 250'000, 2048, 0, 262'144, 32},  // 12144 / 384 + 1
        {{65'536, 0, true}, 250'000, 100, 3, 262'144, 48},   // at least 256 a tile when dirty
        {{65'536, 0, true}, 262'144, 2048, 0, 262'144, 0},   // the frame is full
        {{400'000, 0, true}, 0, 0.5, 0, 400'000, 192},       // a cost below one byte
        {{25'000, 25'000, false}, 0, 600, 0, 25'000, 42},    // a capped frame: 25000 / 600 + 1
        {{25'000, 25'000, false}, 30'000, 600, 0, 25'000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recordBytes << " bytes, " << c.bytesPerTile);
        // In these rows an uncapped 65,536 budget is raised to 262,144, while an uncapped 400,000
        // and a capped 25,000 stay as given.
        const uint64_t limit = RefineByteLimit(c.budget);
        EXPECT_EQ(limit, c.limit);
        // Per the rows, the allowance is the bytes left under the limit over an effective tile
        // cost, plus one. It is capped at 192 on a clean frame and lower when tiles are dirty. A
        // frame already at or over the limit gets none.
        EXPECT_EQ(RefineTileAllowance(limit, c.recordBytes, c.bytesPerTile, c.dirty), c.allowance);
    }
}

TEST(DirtyRectToTileRangeTest, ClipsToThePictureAndTheGrid) {
    // A 100 x 70 picture: 4 columns (the last 4 pixels wide) and 3 rows.
    const struct {
        // Ends are exclusive: 0..32 stays in tile 0, while 31..33 spans tiles 0 and 1 in both
        // directions.
        int32_t x0, y0, x1, y1;
        bool inside;
        TileBox box;
    } cases[] = {
        {0, 0, 32, 32, true, {0, 0, 0, 0}},
        {31, 31, 33, 33, true, {0, 1, 0, 1}},
        {-50, -50, 10, 10, true, {0, 0, 0, 0}},
        {96, 64, 200, 200, true, {3, 3, 2, 2}},  // the narrow last column and short last row
        {0, 0, 1000, 1000, true, {0, 3, 0, 2}},
        {100, 0, 120, 20, false, {}},  // right of the picture
        {10, 10, 10, 20, false, {}},   // empty
        {20, 10, 10, 20, false, {}},   // inverted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
        TileBox box;
        // Tile size 32 over a 4 by 3 grid on the 100 by 70 picture; the bool says whether any tile
        // is touched after clipping.
        ASSERT_EQ(DirtyRectToTileRange(c.x0, c.y0, c.x1, c.y1, 32, 4, 3, 100, 70, box), c.inside);
        // The box of a rejected rectangle is not compared.
        if (c.inside) {
            EXPECT_EQ(box.firstColumn, c.box.firstColumn);
            EXPECT_EQ(box.lastColumn, c.box.lastColumn);
            EXPECT_EQ(box.firstRow, c.box.firstRow);
            EXPECT_EQ(box.lastRow, c.box.lastRow);
        }
    }
    TileBox box;
    // A zero tile size, zero columns or negative rows reject even a rectangle well inside the
    // picture.
    for (const auto& [size, columns, rows] : {std::tuple{0, 4, 3}, {32, 0, 3}, {32, 4, -1}}) {
        EXPECT_FALSE(DirtyRectToTileRange(0, 0, 10, 10, size, columns, rows, 100, 70, box));
    }
}

}  // namespace
}  // namespace velmor
