/*
 * Tests the tile coding ladder. Each ladder case captures content into one tile of a CodecHarness
 * screen and scans its colours when the job is a full tile. It then fills TileLadderInputs with
 * the colour count, heaviness, dirty-tile count, frame sharpness and record bytes already written
 * against a 65536-byte budget, and calls CodeTileOnLadder. The returned mode and param are
 * checked, and the record is delivered to the harness's viewer copy. A second test pins the
 * BudgetStep marks and checks that every record size on one step codes a tile alike, and a third
 * sends a 1 x 1 tile raw.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/tile_mode_ladder.h"
#include "codec/tile_colour_scan.h"
#include "tests/capture/tile_codec_harness.h"

namespace velmor::codec {
namespace {

using namespace codec::test;

// Frame budget shared by every test; the over-budget cases give recordBytes as whole multiples of
// it.
constexpr uint64_t kBudget = 65536;

struct LadderCase {
    const char* name;
    Content content;
    bool edgeTile;  // the 17 x 20 corner tile instead of a full one
    bool sharp;
    uint64_t recordBytes;
    bool heavy;
    uint32_t dirtyTiles;
    TileMode mode;
    uint8_t param;
};

TEST(TileModeLadderTest, PictureChangesTakeTheExpectedModes) {
    // Neighbouring cases change one input to show where the ladder turns. Three soft colours go
    // FourColour under budget and YuvResidual one budget in. Sharp, they stay FourColour at 64
    // dirty tiles and drop to Dpcm with param 2 at 65.
    const LadderCase cases[] = {
        {"text on a page", TextLike(), false, true, 0, false, 10, TileMode::TwoColour, 0},
        {"three colours", Cycling(3), false, false, 0, false, 10, TileMode::FourColour, 0},
        {"three colours, over budget, soft", Cycling(3), false, false, kBudget, false, 10,
         TileMode::YuvResidual, 0},
        {"three colours, over budget, sharp, few tiles", Cycling(3), false, true, kBudget, false,
         64, TileMode::FourColour, 0},
        {"three colours, over budget, sharp, many tiles", Cycling(3), false, true, kBudget, false,
         65, TileMode::Dpcm, 2},
        {"ten colours", Cycling(10), false, false, 0, false, 10, TileMode::SixteenColour, 0},
        {"ten colours, heavy, sharp, under 97 tiles", Cycling(10), false, true, 0, true, 96,
         TileMode::SixteenColour, 0},
        {"ten colours, heavy, soft", Cycling(10), false, false, 0, true, 300, TileMode::YuvResidual,
         0},
        {"two hundred colours", Cycling(200), false, false, 0, false, 10, TileMode::Palette256, 0},
        {"two hundred colours, heavy, sharp, 64 tiles", Cycling(200), false, true, 0, true, 64,
         TileMode::Palette256, 0},
        {"two hundred colours, four budgets in, soft", Cycling(200), false, false, 4 * kBudget,
         false, 10, TileMode::Rgb565, 0},
        {"photo-like noise, sharp", Noise(4), false, true, 0, false, 10, TileMode::Dpcm, 0},
        {"photo-like noise, soft", Noise(4), false, false, 0, false, 10, TileMode::YuvResidual, 0},
        {"noise well past the budget, sharp", Noise(4), false, true, 3 * kBudget, false, 10,
         TileMode::Dpcm, 4},
        {"two colours on an edge tile, sharp", TextLike(), true, true, 0, false, 10, TileMode::Dpcm,
         0},
        {"two colours on an edge tile, soft", TextLike(), true, false, 0, false, 10,
         TileMode::YuvResidual, 0},
    };
    for (const LadderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 81 = 2 x 32 + 17 and 84 = 2 x 32 + 20, so tile (2, 2) is the 17 x 20 corner and tile (1,
        // 1) a full tile, all on a grey background.
        CodecHarness harness(81, 84, Flat(0xFF808080u));
        const int column = c.edgeTile ? 2 : 1;
        const int row = c.edgeTile ? 2 : 1;
        harness.Capture(column, row, c.content);
        const TileCodecJob job = harness.Job(column, row);
        TileColourScan scan;
        // Only full tiles are scanned. An edge tile reports zero colours, which is why two-colour
        // text there lands on Dpcm or YuvResidual instead of TwoColour.
        if (job.IsFull()) {
            ScanTileColours(job.source, job.stride, scan);
        }
        TileLadderInputs in;
        in.colourCount = job.IsFull() ? scan.count : 0;
        in.heavy = c.heavy;
        in.dirtyTiles = c.dirtyTiles;
        in.frame.sharp = c.sharp;
        in.frame.recordBytes = c.recordBytes;
        in.frame.frameBudget = kBudget;
        const TileCodecResult result =
            CodeTileOnLadder(in, scan, job, harness.scratch(), harness.records());
        ASSERT_EQ(result.status, TileCodecStatus::kRecordWritten);
        EXPECT_EQ(result.mode, c.mode);
        EXPECT_EQ(result.param, c.param);
        EXPECT_EQ(harness.Deliver(), std::vector<TileMode>{c.mode});
        // Rgb565 and YuvResidual are always lossy, and any nonzero param (Dpcm 2 or 4 here) also
        // counts as lossy. Only the lossless modes must rebuild the captured pixels exactly and
        // leave degraded false.
        const bool lossless =
            c.mode != TileMode::Rgb565 && c.mode != TileMode::YuvResidual && c.param == 0;
        if (lossless) {
            EXPECT_EQ(harness.ViewerVsCaptured(column, row), 0);
            EXPECT_FALSE(result.degraded);
        } else {
            EXPECT_TRUE(result.degraded);
        }
        // For every mode but Dpcm the viewer's picture must equal the encoder's reference after
        // delivery.
        if (c.mode != TileMode::Dpcm) {
            EXPECT_EQ(harness.viewer(), harness.reference());
        }
    }
}

// The lanes take a tile coded ahead on the strength of this: wherever P lies on a budget
// step, the ladder writes the same record and leaves the same reference, and the steps
// change at the marks.
TEST(TileModeLadderTest, EveryRecordSizeOnOneBudgetStepCodesATileAlike) {
    // Step 0 lies below three quarters of the budget and step 1 runs from there to one budget.
    // After that, each further whole budget adds a step, up to 5 at four budgets.
    EXPECT_EQ(BudgetStep(3 * kBudget / 4 - 1, kBudget), 0u);
    EXPECT_EQ(BudgetStep(3 * kBudget / 4, kBudget), 1u);
    EXPECT_EQ(BudgetStep(kBudget, kBudget), 2u);
    EXPECT_EQ(BudgetStep(2 * kBudget, kBudget), 3u);
    EXPECT_EQ(BudgetStep(3 * kBudget, kBudget), 4u);
    EXPECT_EQ(BudgetStep(4 * kBudget, kBudget), 5u);
    // A zero budget puts any size on the top step.
    EXPECT_EQ(BudgetStep(0, 0), 5u);

    const Content contents[] = {TextLike(),   Cycling(3), Cycling(10),
                                Cycling(200), Noise(4),   Gradient(3)};
    for (size_t c = 0; c < std::size(contents); ++c) {
        for (const bool sharp : {false, true}) {
            for (const bool heavy : {false, true}) {
                SCOPED_TRACE("content " + std::to_string(c) + (sharp ? " sharp" : " soft") +
                             (heavy ? " heavy" : ""));
                struct Coded {
                    uint32_t step;
                    std::vector<uint8_t> record;
                    std::vector<uint8_t> reference;
                };
                std::vector<Coded> coded;
                // The stride of 10921 bytes runs 31 samples from 0 to 327630, landing off the
                // marks. Step 0, below 49152, gets five samples (0 through 43684), so each step is
                // sampled several times.
                for (uint64_t p = 0; p <= 5 * kBudget; p += kBudget / 6 - 1) {
                    // A fresh harness per sample makes every coding start from the same gradient
                    // reference, so records can be compared byte for byte.
                    CodecHarness harness(64, 64, Gradient(1));
                    harness.Capture(1, 1, contents[c]);
                    const TileCodecJob job = harness.Job(1, 1);
                    TileColourScan scan;
                    ScanTileColours(job.source, job.stride, scan);
                    TileLadderInputs in;
                    in.colourCount = scan.count;
                    in.heavy = heavy;
                    in.dirtyTiles = 100;
                    in.frame.sharp = sharp;
                    in.frame.recordBytes = p;
                    in.frame.frameBudget = kBudget;
                    CodeTileOnLadder(in, scan, job, harness.scratch(), harness.records());
                    coded.push_back(
                        {BudgetStep(p, kBudget), harness.records(), harness.reference()});
                }
                // Only consecutive samples on the same step are compared; a step change may change
                // the record.
                for (size_t n = 1; n < coded.size(); ++n) {
                    if (coded[n].step == coded[n - 1].step) {
                        ASSERT_EQ(coded[n].record, coded[n - 1].record) << "step " << coded[n].step;
                        ASSERT_EQ(coded[n].reference, coded[n - 1].reference);
                    }
                }
            }
        }
    }
}

// Covers a tile so small that every codec's record exceeds its raw size.
TEST(TileModeLadderTest, TileThatNothingShrinksGoesRaw) {
    // The 1 x 1 corner tile of a 33 x 33 screen: four raw bytes beat every codec.
    CodecHarness harness(33, 33, Flat(0xFF000000u));
    // On a 33 x 33 screen, tile (1, 1) is the single corner pixel.
    harness.Capture(1, 1, Noise(9));
    TileLadderInputs in;
    in.frame.sharp = true;
    in.frame.frameBudget = kBudget;
    // An empty scan and default inputs apart from sharpness and budget.
    const TileCodecResult result = CodeTileOnLadder(in, TileColourScan{}, harness.Job(1, 1),
                                                    harness.scratch(), harness.records());
    EXPECT_EQ(result.mode, TileMode::Raw);
    EXPECT_EQ(harness.Deliver(), std::vector<TileMode>{TileMode::Raw});
    EXPECT_EQ(harness.viewer(), harness.reference());
}

}  // namespace
}  // namespace velmor::codec
