/*
 * Drives the tile encoders end to end through CodecHarness: a test captures content into a tile,
 * builds a job, encodes into the shared record buffer, delivers the records to the viewer picture
 * and compares viewer, reference and captured pixels. Lossless modes must leave the viewer equal
 * to the captured tile, lossy ones equal to the reference and within a bound, and refusals must
 * write nothing. The colour scan that encoders read through job.colours is checked against a plain
 * per-pixel scan in each available variant, and the DPCM shift and YUV residual length against
 * worked values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/cpu_features.h"
#include "codec/dpcm_tile_codec.h"
#include "codec/four_colour_tile_codec.h"
#include "codec/palette256_tile_codec.h"
#include "codec/pixel_converters.h"
#include "codec/raw_tile_codec.h"
#include "codec/rgb565_tile_codec.h"
#include "codec/sixteen_colour_tile_codec.h"
#include "codec/solid_tile_codec.h"
#include "codec/tile_colour_scan.h"
#include "codec/two_colour_tile_codec.h"
#include "codec/yuv_residual_tile_codec.h"
#include "tests/capture/tile_codec_harness.h"

namespace velmor::codec {
namespace {

using namespace codec::test;

// Sizes include the 14-byte header counted in the raw test; the 256-colour size 2063 equals 14 + 1
// + 256 * 4 + 1024, the layout spelled out for the 17-colour row.
TEST(TileCodecsTest, ColourModesDecodeExactly) {
    struct Case {
        const char* name;
        uint32_t colours;
        TileEncoder encoder;
        TileMode mode;
        size_t recordBytes;
    };
    const Case cases[] = {
        {"two colours", 2, EncodeTwoColourTile, TileMode::TwoColour, 150},
        {"three colours", 3, EncodeFourColourTile, TileMode::FourColour, 286},
        {"four colours", 4, EncodeFourColourTile, TileMode::FourColour, 286},
        {"five colours", 5, EncodeSixteenColourTile, TileMode::SixteenColour, 590},
        {"sixteen colours", 16, EncodeSixteenColourTile, TileMode::SixteenColour, 590},
        {"256 colours", 256, EncodePalette256Tile, TileMode::Palette256, 2063},
        {"17 colours", 17, EncodePalette256Tile, TileMode::Palette256, 14 + 1 + 68 + 1024},
    };
    // The colours in turn, and shuffled over the tile.
    const std::function<Content(uint32_t)> layouts[] = {
        Cycling, [](uint32_t colours) { return Scattered(colours, colours); }};
    for (const Case& c : cases) {
        for (size_t layout = 0; layout < std::size(layouts); ++layout) {
            SCOPED_TRACE(testing::Message() << c.name << ", layout " << layout);
            // A fresh 64 x 64 black picture per run puts tile (1, 1) wholly inside it, so every
            // case is a full 32 x 32 tile.
            CodecHarness harness(64, 64, Flat(0xFF000000u));
            harness.Capture(1, 1, layouts[layout](c.colours));
            TileCodecJob job = harness.Job(1, 1);
            TileColourScan scan;
            // The colour encoders read the tile's colours from this scan through job.colours, so
            // it is filled before encoding.
            ScanTileColours(job.source, job.stride, scan);
            job.colours = &scan;
            const TileCodecResult result = harness.Encode(c.encoder, job);
            ASSERT_EQ(result.status, TileCodecStatus::kRecordWritten);
            EXPECT_EQ(result.mode, c.mode);
            EXPECT_FALSE(result.degraded);
            EXPECT_EQ(harness.records().size(), c.recordBytes);
            if (c.mode == TileMode::Palette256) {
                // The byte after the header holds the colour count minus one: 255 for 256 colours,
                // 16 for 17.
                EXPECT_EQ(harness.records()[kTileRecordHeaderSize], uint8_t(c.colours - 1));
            }
            EXPECT_EQ(harness.Deliver(), std::vector<TileMode>{c.mode});
            // The whole viewer matching the reference shows the encoder wrote into the reference
            // exactly what delivery paints.
            EXPECT_EQ(harness.viewer(), harness.reference());
            EXPECT_EQ(harness.ViewerVsCaptured(1, 1), 0);
        }
    }
}

TEST(TileCodecsTest, ColourModesRefuseTilesTheyCannotHold) {
    CodecHarness harness(48, 40, Flat(0xFF000000u));
    // 257 colours overflow the scan, which reports 17, one past its limit, the same count the
    // 17-colour tile above gets; so the Palette256 refusal follows from the tile's own colours,
    // not from the count.
    harness.Capture(0, 0, Cycling(257));
    harness.Capture(1, 0, Cycling(2));  // a 16 x 32 edge tile
    TileCodecJob full = harness.Job(0, 0);
    TileColourScan scan;
    ScanTileColours(full.source, full.stride, scan);
    EXPECT_EQ(scan.count, 17u);
    full.colours = &scan;
    EXPECT_EQ(harness.Encode(EncodePalette256Tile, full).status, TileCodecStatus::kRefused);
    EXPECT_EQ(harness.Encode(EncodeSixteenColourTile, full).status, TileCodecStatus::kRefused);

    // The edge tile is given a count of two colours by hand, which the two-colour mode accepts on
    // a full tile, so these refusals come from its 16 x 32 size.
    TileCodecJob edge = harness.Job(1, 0);
    TileColourScan twoColours;
    twoColours.count = 2;
    edge.colours = &twoColours;
    for (TileEncoder encoder : {EncodeTwoColourTile, EncodeFourColourTile, EncodeSixteenColourTile,
                                EncodePalette256Tile, EncodeRgb565Tile}) {
        EXPECT_EQ(harness.Encode(encoder, edge).status, TileCodecStatus::kRefused);
    }
    // No refusal leaves any record bytes behind.
    EXPECT_TRUE(harness.records().empty());
    EXPECT_EQ(harness.ReferenceVsCaptured(0, 0), 0xFF);  // nothing touched the reference
}

TEST(TileCodecsTest, ColourScanKeepsFirstAppearanceOrderWithOpaqueAlpha) {
    CodecHarness harness(32, 32, [](int x, int) {
        // Three colours, the first two also with varying alpha.
        const uint32_t colours[] = {0x00112233u, 0x7F445566u, 0xFF112233u, 0x10778899u};
        // Pixel x takes colour x % 4, so indices[2] is pixel (2, 0), 0xFF112233, sharing index 0
        // with the alpha-0 0x00112233; indices[35] is pixel (3, 1), 0x10778899, the third distinct
        // colour.
        return colours[x % 4];
    });
    TileCodecJob job = harness.Job(0, 0);
    TileColourScan scan;
    ScanTileColours(job.source, job.stride, scan);
    ASSERT_EQ(scan.count, 3u);
    EXPECT_EQ(scan.colours[0], 0xFF112233u);
    EXPECT_EQ(scan.colours[1], 0xFF445566u);
    EXPECT_EQ(scan.colours[2], 0xFF778899u);
    EXPECT_EQ(scan.indices[2], 0);
    EXPECT_EQ(scan.indices[35], 2);
}

// The scan a pixel at a time, as plainly as it can be written.
TileColourScan PlainColourScan(const CodecHarness& harness) {
    TileColourScan scan;
    std::vector<uint32_t> colours;
    for (int i = 0; i < kTilePixels; ++i) {
        // Alpha is forced opaque before comparing, as the scans under test ignore it.
        const uint32_t colour = harness.CapturedPixel(i % 32, i / 32) | 0xFF000000u;
        auto found = std::find(colours.begin(), colours.end(), colour);
        if (found == colours.end()) {
            // At the 17th distinct colour the count is set one past kMaxColours and the walk
            // stops, leaving later indices unset, so indices are compared only when the count is
            // within the limit.
            if (colours.size() == TileColourScan::kMaxColours) {
                scan.count = TileColourScan::kMaxColours + 1;
                break;
            }
            found = colours.insert(colours.end(), colour);
        }
        scan.indices[i] = uint8_t(found - colours.begin());
    }
    std::copy(colours.begin(), colours.end(), scan.colours.begin());
    // The max keeps the overflow mark; otherwise the count is the number of colours found.
    scan.count = std::max(scan.count, uint32_t(colours.size()));
    return scan;
}

// Tiles of few and many colours, in runs of several lengths and scattered, with alpha
// that varies and is ignored, and a new colour only in the very last pixel: every way
// of scanning finds the plain scan's colours in the same order, and the same indices
// when the tile holds 16 colours or fewer.
TEST(TileCodecsTest, ColourScanMatchesThePlainScanOnTilesOfEveryKind) {
    std::vector<std::pair<std::string, Content>> tiles = {
        {"flat", Flat(0x00336699u)},
        {"text", TextLike()},
        {"gradient", Gradient(1)},
        {"noise", Noise(3)},
        {"16 then a 17th last",
         [](int x, int y) { return x == 31 && y == 31 ? 0xFFABCDEFu : Cycling(16)(x, y); }},
        {"4 then a 5th last",
         [](int x, int y) { return x == 31 && y == 31 ? 0xFFABCDEFu : Cycling(4)(x, y); }},
    };
    for (const uint32_t colours : {2u, 3u, 4u, 5u, 15u, 16u, 17u, 40u}) {
        for (const int run : {1, 3, 8, 37}) {
            tiles.emplace_back(
                std::to_string(colours) + " colours in runs of " + std::to_string(run),
                [colours, run](int x, int y) {
                    // Pixels fall into runs of `run` consecutive pixels; each run's number is
                    // multiplied and shifted to pick both its colour and its top two alpha bits,
                    // so alpha varies between runs without changing the colour.
                    const uint32_t n = uint32_t(y * 32 + x) / uint32_t(run);
                    const uint32_t mixed = (n * 2654435761u) >> 7;
                    const uint32_t alpha = (mixed & 3) << 30;
                    return alpha | ((mixed % colours) * 0x0B0D11u);
                });
        }
        tiles.emplace_back(std::to_string(colours) + " colours scattered", Scattered(colours, 9));
    }
    using Scan = void (*)(const uint8_t*, int, TileColourScan&);
    std::vector<Scan> scans{ScanTileColours, ScanTileColoursScalar};
    // The AVX2 variant is tested only on CPUs reporting AVX2, so the test still runs where it is
    // absent.
    if (HasAvx2Support()) {
        scans.push_back(ScanTileColoursAvx2);
    }
    for (const auto& [name, content] : tiles) {
        SCOPED_TRACE(name);
        CodecHarness harness(32, 32, content);
        const TileColourScan expected = PlainColourScan(harness);
        const TileCodecJob job = harness.Job(0, 0);
        for (const Scan scan : scans) {
            TileColourScan found;
            scan(job.source, job.stride, found);
            // Counts must agree even past the limit, where each scan reports kMaxColours + 1.
            ASSERT_EQ(found.count, expected.count);
            EXPECT_EQ(found.colours, expected.colours);
            if (expected.count <= TileColourScan::kMaxColours) {
                EXPECT_EQ(found.indices, expected.indices);
            }
        }
    }
}

TEST(TileCodecsTest, SolidFillsTheTileWithTheGivenColour) {
    CodecHarness harness(70, 50, Noise(1));
    harness.Capture(2, 1, Flat(0x80336699u));  // a 6 x 18 corner tile
    // Tile (2, 1) starts at x 64, y 32, so it is 6 x 18 on the 70 x 50 picture; the solid colour
    // keeps its 0x80 alpha, unlike the colour scan.
    TileCodecJob job = harness.Job(2, 1);
    job.solidColour = 0x80336699u;
    const TileCodecResult result = harness.Encode(EncodeSolidTile, job);
    EXPECT_EQ(result.status, TileCodecStatus::kRecordWritten);
    EXPECT_FALSE(result.degraded);
    // 18 bytes, only 4 past the 14-byte header the raw test counts.
    EXPECT_EQ(harness.records().size(), 18u);
    EXPECT_EQ(harness.Deliver(), std::vector<TileMode>{TileMode::Solid});
    EXPECT_EQ(harness.viewer(), harness.reference());
    // Pixel (69, 49) is the picture's last, the far corner of the corner tile, and keeps the 0x80
    // alpha.
    EXPECT_EQ(LoadPixel(harness.viewer().data() + (size_t(49) * 70 + 69) * 4), 0x80336699u);
}

TEST(TileCodecsTest, RawCarriesEdgeTilesExactly) {
    CodecHarness harness(33, 65, Flat(0xFF000000u));
    // On 33 x 65 the four tiles are 32 x 32, 1 x 32 at x 32, 32 x 1 at y 64 and 1 x 1, giving the
    // 1024 + 32 + 32 + 1 four-byte pixels counted below after four 14-byte headers.
    for (const auto& [column, row] : {std::pair{0, 0}, {1, 0}, {0, 2}, {1, 2}}) {
        harness.Capture(column, row, Noise(column + 10 * row));
        ASSERT_EQ(harness.Encode(EncodeRawTile, harness.Job(column, row)).status,
                  TileCodecStatus::kRecordWritten);
    }
    EXPECT_EQ(harness.records().size(), 4 * 14 + 4 * (32 * 32 + 32 + 32 + 1));
    EXPECT_EQ(harness.Deliver().size(), 4u);
    EXPECT_EQ(harness.viewer(), harness.reference());
    EXPECT_EQ(harness.ViewerVsCaptured(1, 2), 0);
}

TEST(TileCodecsTest, Rgb565WidensAsTheViewerDoes) {
    CodecHarness harness(64, 32, Flat(0xFF000000u));
    harness.Capture(0, 0, Flat(0xFFFF0000u));
    harness.Capture(1, 0, Gradient(3));
    for (int column : {0, 1}) {
        // Every RGB565 record is marked degraded, even for the pure red tile whose 0xFF red comes
        // back unchanged in the reference.
        const TileCodecResult result = harness.Encode(EncodeRgb565Tile, harness.Job(column, 0));
        EXPECT_EQ(result.status, TileCodecStatus::kRecordWritten);
        EXPECT_TRUE(result.degraded);
    }
    EXPECT_EQ(LoadPixel(harness.reference().data()), 0xFFFF0000u);
    harness.Deliver();
    // Viewer equal to reference means the reference holds the widened pixels the viewer shows, not
    // the captured ones.
    EXPECT_EQ(harness.viewer(), harness.reference());
    // Five bits keep red and blue within 7, six bits green within 3.
    EXPECT_LE(harness.ViewerVsCaptured(1, 0), 7);
}

TEST(TileCodecsTest, YuvResidualLeavesBothEndsWithTheSamePixels) {
    // Full tiles and the narrow last column and row of a 75 x 45 screen.
    CodecHarness harness(75, 45, Gradient(2));
    // On 75 x 45 column 2 is 11 pixels wide and row 1 is 13 high, so the tiles are 32 x 32, 11 x
    // 32, 32 x 13 and 11 x 13.
    const std::pair<int, int> tiles[] = {{0, 0}, {2, 0}, {0, 1}, {2, 1}};
    for (const auto& [column, row] : tiles) {
        harness.Capture(column, row, Gradient(5));
        const TileCodecJob job = harness.Job(column, row);
        // In YUV terms the viewer ends within the dead zone of the captured tile.
        const int w = job.w, h = job.h;
        // 1536 bytes is YuvResidualLength(32, 32), enough for the largest tile.
        std::vector<uint8_t> before(1536), now(1536), residual(1536);
        // Both conversions come before Encode, which may rewrite the reference, so `before` is
        // what the viewer had.
        RgbToYuv420(job.reference, w, h, job.stride, before.data());
        RgbToYuv420(job.source, w, h, job.stride, now.data());
        // The payload of the record about to be written starts right after its header.
        const size_t start = harness.records().size() + kTileRecordHeaderSize;
        ASSERT_EQ(harness.Encode(EncodeYuvResidualTile, job).status,
                  TileCodecStatus::kRecordWritten);
        // The payload is LZ4 data that must inflate to exactly the formula's length.
        const int t = int(YuvResidualLength(w, h));
        ASSERT_EQ(
            LZ4_decompress_safe(reinterpret_cast<const char*>(harness.records().data() + start),
                                reinterpret_cast<char*>(residual.data()),
                                int(harness.records().size() - start), t),
            t);
        for (uint64_t i = 0; i < Yuv420BufferSize(w, h); ++i) {
            // The sum wraps as a byte; the first w * h bytes are luma, held within 2, and the
            // chroma after them within 4.
            const int error = std::abs(uint8_t(before[i] + residual[i]) - now[i]);
            EXPECT_LT(error, i < uint64_t(w * h) ? 3 : 5) << "byte " << i;
        }
    }
    harness.Deliver();
    EXPECT_EQ(harness.viewer(), harness.reference());
}

TEST(TileCodecsTest, YuvResidualWithinTheDeadZoneSendsNothingButDegrades) {
    CodecHarness harness(64, 64, Flat(0xFF808080u));
    harness.Capture(1, 1, Flat(0xFF818181u));  // luma moves by 1, chroma not at all
    const TileCodecResult result = harness.Encode(EncodeYuvResidualTile, harness.Job(1, 1));
    // Nothing is sent, yet the reference ends equal to the captured tile while the viewer keeps
    // 0x80; the degraded mark records that gap.
    EXPECT_EQ(result.status, TileCodecStatus::kNoRecord);
    EXPECT_TRUE(result.degraded);
    EXPECT_TRUE(harness.records().empty());
    EXPECT_EQ(harness.ReferenceVsCaptured(1, 1), 0);
}

TEST(TileCodecsTest, YuvResidualLengthFollowsTheFormula) {
    // 32 x 32 gives 1024 luma bytes plus two 16 x 16 chroma planes, 1536; 30 x 22 gives 660 + 2 *
    // 15 * 11 = 990; an odd width of 31 rounds its chroma up to 16.
    EXPECT_EQ(YuvResidualLength(32, 32), 1536u);
    EXPECT_EQ(YuvResidualLength(30, 22), 990u);
    EXPECT_EQ(YuvResidualLength(31, 1), 31u + 2 * 16 * 1);
}

TEST(TileCodecsTest, DpcmAtShiftZeroIsExactAndLossyShiftsStayWithinAStep) {
    for (uint8_t shift : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(int(shift));
        CodecHarness harness(50, 40, Flat(0xFF000000u));
        harness.Capture(0, 0, TextLike());
        harness.Capture(1, 1, Gradient(4));  // an 18 x 8 corner tile
        for (const auto& [column, row] : {std::pair{0, 0}, {1, 1}}) {
            TileCodecJob job = harness.Job(column, row);
            // The caller sets the shift and it is echoed in result.param; only shift 0 is
            // lossless.
            job.shift = shift;
            const TileCodecResult result = harness.Encode(EncodeDpcmTile, job);
            ASSERT_EQ(result.status, TileCodecStatus::kRecordWritten);
            EXPECT_EQ(result.param, shift);
            EXPECT_EQ(result.degraded, shift > 0);
        }
        harness.Deliver();
        // The reference holds the captured pixels even after a lossy shift: the
        // degraded mark, not the reference, remembers what the viewer lacks.
        EXPECT_EQ(harness.ReferenceVsCaptured(0, 0), 0);
        // Differences round away from zero, so a sample may land one step off.
        const int step = shift == 0 ? 0 : 1 << shift;
        EXPECT_LE(harness.ViewerVsCaptured(0, 0), step);
        EXPECT_LE(harness.ViewerVsCaptured(1, 1), step);
    }
}

TEST(TileCodecsTest, DpcmThatCannotBeatRawIsRefused) {
    // A 1 x 2 tile: 8 raw bytes, and no shift brings the payload below that.
    CodecHarness harness(33, 34, Flat(0xFF000000u));
    harness.Capture(1, 1, Noise(3));
    // Tile (1, 1) of 33 x 34 is 1 x 2 pixels, so raw needs just 8 bytes of pixels, which DPCM
    // cannot beat; the refusal writes nothing and raw then carries the tile exactly.
    TileCodecJob job = harness.Job(1, 1);
    ASSERT_EQ(job.RawBytes(), 8u);
    EXPECT_EQ(harness.Encode(EncodeDpcmTile, job).status, TileCodecStatus::kRefused);
    EXPECT_TRUE(harness.records().empty());
    EXPECT_EQ(harness.Encode(EncodeRawTile, job).status, TileCodecStatus::kRecordWritten);
    harness.Deliver();
    EXPECT_EQ(harness.ViewerVsCaptured(1, 1), 0);
}

TEST(TileCodecsTest, DpcmShiftFollowsBudgetSharpnessAndChurn) {
    struct Case {
        DpcmShiftInputs in;
        uint8_t shift;
    };
    // With B as the frame budget, a sharp tile keeps shift 0 below 3B / 4 record bytes and gains a
    // step at 3B / 4, B, 2B and 3B; a soft tile already takes 1 at B, and 20000 bytes against
    // 16384 takes it to 2.
    constexpr uint64_t B = 65536;
    const Case cases[] = {
        {{.sharp = true, .recordBytes = 3 * B / 4 - 1, .frameBudget = B}, 0},
        {{.sharp = true, .recordBytes = 3 * B / 4, .frameBudget = B}, 1},
        {{.sharp = true, .recordBytes = B, .frameBudget = B}, 2},
        {{.sharp = true, .recordBytes = 2 * B, .frameBudget = B}, 3},
        {{.sharp = true, .recordBytes = 3 * B, .frameBudget = B}, 4},
        {{.sharp = false, .recordBytes = B, .frameBudget = B}, 1},
        {{.sharp = false, .recordBytes = 20000, .frameBudget = 16384}, 2},
        {{.sharp = false, .recordBytes = 2 * B, .frameBudget = B}, 3},
        // Soft tiles of a busy frame follow the lossy level, at most 4.
        {{.sharp = false, .busy = true, .lossyLevel = 2}, 2},
        {{.sharp = false, .busy = true, .lossyLevel = 5}, 4},
        // Churn: at least 3, at most 5.
        {{.sharp = true, .lossyLevel = 1, .churnRun = 30}, 3},
        {{.sharp = true, .lossyLevel = 5, .churnRun = 30}, 5},
        {{.sharp = true, .busy = true, .lossyLevel = 6, .churnRun = 31}, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseDpcmShift(c.in), c.shift)
            << "sharp=" << c.in.sharp << " busy=" << c.in.busy << " L=" << c.in.lossyLevel
            << " churn=" << c.in.churnRun << " P=" << c.in.recordBytes << " B=" << c.in.frameBudget;
    }
}

}  // namespace
}  // namespace velmor::codec
