/*
 * Drives a ViewerDecodeSession with hand-built tile frames and checks which plane owns each 32x32
 * tile. Records are judged against a generation, either the frame header's or one set by a
 * GenerationContext record, and raise a tile's exact generation. Video hand-off records raise its
 * video generation and move ownership only when the exact pixels are not newer. Tile keyframes and
 * video configurations reset the grid, and presented 32-bit video generations are widened against
 * the highest generation seen.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/tile_plane_state.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/viewer_fixtures.h"

namespace velmor {
namespace {

using test::HeaderFor;
using test::Picture;
using test::RecordingSession;

// A decoder holding a keyframe of 128x64 (4 x 2 tiles) at generation 10, with the
// video plane shown (until then every tile stays with the exact plane).
struct PlaneFixture {
    RecordingSession session;
    // The decoder draws through session, which is declared first so it is built before the decoder
    // takes its address.
    ViewerDecodeSession decoder{&session};

    PlaneFixture() {
        test::Feed(decoder, test::WholeKeyframe(Picture(128, 64), 1, 10));
        const Picture video(128, 64);
        // The video upload carries generation 10, the keyframe's own, with a stride of 128 * 4
        // bytes per BGRA row.
        session.compositor.UploadVideoFrameBgra(128, 64, video.pixels.data(), 128 * 4, 10);
    }

    // Each call takes the next frame sequence (2, 3, ...) after the keyframe's 1 and sends a
    // non-keyframe header at the given generation.
    void Frame(uint64_t generation, const std::vector<uint8_t>& records) {
        test::Feed(decoder,
                   test::TileFrame(HeaderFor(128, 64, ++sequence, generation, false), records));
    }
    // Tiles are numbered row by row over 4 columns, so (32,0) is tile 1 and (96,32) is tile 7;
    // at() throws for an index past the grid.
    TilePlaneState Tile(size_t index) { return decoder.TilesCopy().at(index); }
    uint64_t sequence = 1;
};

// One solid-colour record over the tile at (x, y), 32x32 unless w or h say otherwise.
std::vector<uint8_t> Solid(uint16_t x, uint16_t y, uint16_t w = 32, uint16_t h = 32) {
    std::vector<uint8_t> payload;
    const uint8_t colour[4] = {1, 2, 3, 255};
    AppendTileRecord(payload, {x, y, w, h, TileMode::Solid, 0, 0}, colour);
    return payload;
}

// One VideoHandoff record for the tile at (x, y), carrying the video generation that is to take it
// over.
std::vector<uint8_t> Handoff(uint16_t x, uint16_t y, uint64_t generation) {
    std::vector<uint8_t> payload;
    AppendValueRecord(payload, {x, y, 32, 32, TileMode::VideoHandoff, 0, 0}, generation);
    return payload;
}

// A GenerationContext record with an empty rectangle, then the given records, which the decoder
// judges at that generation instead of the frame's.
std::vector<uint8_t> Context(uint64_t generation, std::vector<uint8_t> then) {
    std::vector<uint8_t> payload;
    AppendValueRecord(payload, {0, 0, 0, 0, TileMode::GenerationContext, 0, 0}, generation);
    payload.insert(payload.end(), then.begin(), then.end());
    return payload;
}

TEST(ViewerPlaneState, ExactRecordsRaiseTheirTilesAndRefuseStaleContent) {
    PlaneFixture f;
    f.Frame(700, Solid(32, 0));
    // A record raises only its own tile: tile 1 goes to 700 while tile 0 keeps the keyframe's 10.
    EXPECT_EQ(f.Tile(1).exactGeneration, 700u);
    EXPECT_TRUE(f.Tile(1).exactIsNewest);
    EXPECT_EQ(f.Tile(1).exactHeldGeneration, 700u);
    EXPECT_EQ(f.Tile(0).exactGeneration, 10u);

    // Judged at 650 the record is stale and leaves the pixels; at 700 it is taken.
    const std::vector<uint8_t> before = f.decoder.HostImage();
    std::vector<uint8_t> late;
    const uint8_t other[4] = {9, 9, 9, 255};
    AppendTileRecord(late, {32, 0, 32, 32, TileMode::Solid, 0, 0}, other);
    f.Frame(800, Context(650, late));
    EXPECT_EQ(f.decoder.HostImage(), before);
    EXPECT_FALSE(f.decoder.GateClosed());  // stale records are accounted for
    // An equal generation is enough: judged at 700 against tile 1's 700, the record is taken and
    // the generation stays 700.
    f.Frame(800, Context(700, late));
    EXPECT_NE(f.decoder.HostImage(), before);
    EXPECT_EQ(f.Tile(1).exactGeneration, 700u);
}

TEST(ViewerPlaneState, VideoHandOffsMoveOwnershipUnlessExactPixelsAreNewer) {
    platform::ManualClock clock;
    // Time stands still under the manual clock until AdvanceMs, so the LOST log counts below
    // depend only on that one step.
    platform::ScopedClockOverride useClock(clock);
    test::LogCapture log;
    PlaneFixture f;
    f.Frame(20, Handoff(0, 0, 0));  // generation 0 hands nothing over
    EXPECT_EQ(f.Tile(0).videoGeneration, 0u);
    EXPECT_TRUE(f.Tile(0).exactIsNewest);

    // Generation 25 is above the tile's exact 10, so the video plane takes the tile and becomes
    // its owner.
    f.Frame(30, Handoff(0, 0, 25));
    EXPECT_EQ(f.Tile(0).videoGeneration, 25u);
    EXPECT_FALSE(f.Tile(0).exactIsNewest);
    EXPECT_EQ(f.Tile(0).ownerGeneration, 25u);

    // Tile 2 gets exact pixels at 600; the hand-off at 500 is older, so the tile stays exact while
    // its video generation is noted and the loss counted.
    f.Frame(600, Solid(64, 0));
    f.Frame(601, Handoff(64, 0, 500));
    EXPECT_TRUE(f.Tile(2).exactIsNewest);
    EXPECT_EQ(f.Tile(2).videoGeneration, 500u);
    EXPECT_EQ(f.decoder.LostHandOffs(), 1u);
    // A second loss at the same clock time is counted but writes no second LOST line; once 5000 ms
    // pass, the third loss is logged again.
    f.Frame(602, Handoff(64, 0, 501));
    EXPECT_EQ(f.decoder.LostHandOffs(), 2u);
    EXPECT_EQ(log.CountAfterFlush("LOST"), 1);
    clock.AdvanceMs(5000);
    f.Frame(603, Handoff(64, 0, 502));
    EXPECT_EQ(log.CountAfterFlush("LOST"), 2);

    // A residual tile too large to decode still goes to the video plane.
    std::vector<uint8_t> residual;
    // A width of 33 crosses into the next column, so this record at (0,32) covers tiles 4 and 5,
    // both handed to video at the frame's 700.
    AppendTileRecord(residual, {0, 32, 33, 32, TileMode::YuvResidual, 0, 0},
                     std::vector<uint8_t>{1, 2, 3});
    f.Frame(700, residual);
    EXPECT_EQ(f.Tile(4).videoGeneration, 700u);
    EXPECT_EQ(f.Tile(5).videoGeneration, 700u);
}

TEST(ViewerPlaneState, TileKeyframeMakesEveryTileExact) {
    PlaneFixture f;
    // Tile 7 is handed to video first; the tile keyframe at generation 40 then clears every
    // hand-off, though its one record covers tile 0 only.
    f.Frame(30, Handoff(96, 32, 30));
    ASSERT_FALSE(f.Tile(7).exactIsNewest);
    FrameHeader header = HeaderFor(128, 64, 9, 40, true);
    test::Feed(f.decoder, test::TileFrame(header, Solid(0, 0)));
    for (const TilePlaneState& tile : f.decoder.TilesCopy()) {
        EXPECT_TRUE(tile.exactIsNewest);
        EXPECT_EQ(tile.videoGeneration, 0u);
    }
}

// The screen changes to 96 x 64 (3 x 2 tiles) and a picture arrives exact in two tile
// frames, its top row in the first; the new epoch's video configuration comes before the
// frames, between them (an encoder slow to restart) or after both. Then the new video,
// a picture of another colour, is shown: every tile keeps its exact pixels.
TEST(ViewerPlaneState, TilesSentExactStayExactWhereverTheNewVideoConfigurationComes) {
    constexpr uint32_t kWidth = 96;
    constexpr uint32_t kHeight = 64;
    const Picture exact = test::NoisePicture(kWidth, kHeight, 7);
    const auto row = [&](uint16_t y) {
        std::vector<uint8_t> records;
        for (uint16_t x = 0; x < kWidth; x += 32) {
            AppendTileRecord(records, {x, y, 32, 32, TileMode::Raw, 0, 0},
                             exact.Crop(x, y, 32, 32));
        }
        return records;
    };
    const std::vector<test::WireFrame> frames = {
        test::TileFrame(HeaderFor(kWidth, kHeight, 2, 20, true), row(0)),
        test::TileFrame(HeaderFor(kWidth, kHeight, 3, 21, false), row(32))};
    VideoConfigHeader config;
    config.epoch = 2;
    config.width = kWidth;
    config.height = kHeight;
    // framesBeforeConfig is the index of the frame the configuration precedes; 2 equals
    // frames.size(), the case the check after the loop handles.
    for (const size_t framesBeforeConfig : {0u, 1u, 2u}) {
        SCOPED_TRACE(framesBeforeConfig);
        PlaneFixture f;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (i == framesBeforeConfig) {
                f.decoder.DecodeVideoConfig(config, nullptr);
            }
            test::Feed(f.decoder, frames[i]);
        }
        if (framesBeforeConfig == frames.size()) {
            f.decoder.DecodeVideoConfig(config, nullptr);
        }
        Picture video(kWidth, kHeight);
        // A picture of one value everywhere, so any tile composed from video would change the
        // bytes compared with the exact picture.
        std::fill(video.pixels.begin(), video.pixels.end(), uint8_t{200});
        f.session.compositor.UploadVideoFrameBgra(kWidth, kHeight, video.pixels.data(), kWidth * 4,
                                                  22);
        // Video generation 22 is above both tile frames (20 and 21), yet no hand-off named them,
        // so every tile must still arbitrate to its exact pixels.
        f.decoder.NotePresentedVideoGeneration(22);

        for (const TilePlaneState& tile : f.decoder.TilesCopy()) {
            EXPECT_TRUE(ArbitrateTile(tile, f.decoder.PresentedVideoGen()));
        }
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> shown = f.session.compositor.ComposedCopy(width, height);
        EXPECT_EQ(test::DifferingBytes(shown, exact.pixels), 0u);
    }
}

TEST(ViewerPlaneState, PresentedVideoGenerationsWidenNextToTheHighestSeen) {
    const uint64_t wrap = uint64_t{1} << 32;
    // A 32-bit presented value widens to the 64-bit one with those low bits nearest the highest
    // generation seen: wrap - 3 with 5 gives wrap + 5 (8 ahead, not about 2^32 behind), and wrap +
    // 10 with 0xFFFFFFF0 gives 0xFFFFFFF0 (26 behind).
    const struct {
        uint64_t maxGen;
        uint32_t presented;
        uint64_t expected;
    } cases[] = {{wrap + 10, 5, wrap + 5},
                 {wrap - 3, 5, wrap + 5},
                 {10, 5, 5},
                 {wrap + 10, 0xFFFFFFF0u, 0xFFFFFFF0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxGen);
        RecordingSession session;
        ViewerDecodeSession decoder(&session);
        FrameHeader header = HeaderFor(64, 64, 1, c.maxGen, true);
        // A video-plane keyframe header is what sets the highest generation seen to maxGen; no
        // payload is passed.
        header.kind = FrameKind::VideoPlaneKeyframe;
        decoder.DecodeAndRenderFrame(header, nullptr, false);
        // A presented 0 stays 0 whatever the highest generation.
        decoder.NotePresentedVideoGeneration(0);
        EXPECT_EQ(decoder.PresentedVideoGen(), 0u);
        decoder.NotePresentedVideoGeneration(c.presented);
        EXPECT_EQ(decoder.PresentedVideoGen(), c.expected);
    }
}

TEST(ViewerPlaneState, GridFollowsFramesAndVideoConfigurations) {
    RecordingSession session;
    ViewerDecodeSession decoder(&session);
    test::Feed(decoder, test::WholeKeyframe(Picture(1920, 1080), 1, 5));
    // 1920 / 32 = 60 columns; 1080 / 32 = 33.75, and the partial tile counts, giving 34 rows.
    EXPECT_EQ(decoder.GridColumns(), 60u);
    EXPECT_EQ(decoder.GridRows(), 34u);

    VideoConfigHeader config;
    config.epoch = 3;
    config.width = 1280;
    config.height = 720;
    decoder.DecodeVideoConfig(config, nullptr);
    // 720 / 32 = 22.5 rounds up to 23 rows, and every tile of the new grid starts with no exact
    // generation.
    EXPECT_EQ(decoder.GridColumns(), 40u);
    EXPECT_EQ(decoder.GridRows(), 23u);
    for (const TilePlaneState& tile : decoder.TilesCopy()) {
        EXPECT_EQ(tile.exactGeneration, 0u);
        EXPECT_FALSE(tile.exactIsNewest);
    }
}

}  // namespace
}  // namespace velmor
