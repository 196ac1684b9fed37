#include "viewer/viewer_compositor.h"

#include <gtest/gtest.h>

#include "tests/viewer/viewer_fixtures.h"

namespace velmor {
namespace {

using test::Picture;

struct Presented {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<const uint8_t*> addresses;
};

void Capture(ViewerCompositor& renderer, Presented& presented) {
    renderer.SetPresentSink([&presented](const uint8_t* pixels, uint32_t w, uint32_t h) {
        presented.pictures.emplace_back(pixels, pixels + size_t{w} * h * 4);
        presented.addresses.push_back(pixels);
        return true;
    });
}

Picture Filled(uint32_t w, uint32_t h, uint8_t value) {
    Picture picture(w, h);
    std::fill(picture.pixels.begin(), picture.pixels.end(), value);
    return picture;
}

ViewerCompositor::PlaneDiagnostics Diagnostics(uint64_t publishSeq, uint64_t presented) {
    ViewerCompositor::PlaneDiagnostics d;
    d.publishSeq = publishSeq;
    d.presentedVideoGen = presented;
    return d;
}

TEST(ViewerCompositor, MailboxKeepsOnlyTheNewestPictureAndRenderFallsBackToTheLiveOne) {
    ViewerCompositor renderer;
    Presented presented;
    Capture(renderer, presented);
    EXPECT_FALSE(renderer.PresentLatestFrame());
    renderer.UpdateHostTexture(8, 8, Filled(8, 8, 1).pixels.data());
    const Picture second = Filled(8, 8, 2);
    renderer.UpdateHostSubregion(0, 0, 8, 8, second.pixels.data(), 8 * 4);
    EXPECT_TRUE(renderer.PresentLatestFrame());
    ASSERT_EQ(presented.pictures.size(), 1u);
    EXPECT_EQ(presented.pictures[0], second.pixels);
    EXPECT_FALSE(renderer.PresentLatestFrame());

    renderer.Render();  // nothing pending: the composed picture itself
    ASSERT_EQ(presented.pictures.size(), 2u);
    EXPECT_EQ(presented.pictures[1], second.pixels);
}

// A sink whose reader has not taken the last picture declines the next: it stays waiting,
// every later change rides in it, and the presenter hands the newest once the sink takes.
TEST(ViewerCompositor, APictureTheSinkDeclinedStaysWaitingUntilItTakesTheNewest) {
    ViewerCompositor renderer;
    bool takes = false;
    std::vector<std::vector<uint8_t>> taken;
    size_t offers = 0;
    renderer.SetPresentSink([&](const uint8_t* pixels, uint32_t w, uint32_t h) {
        ++offers;
        if (takes)
            taken.emplace_back(pixels, pixels + size_t{w} * h * 4);
        return takes;
    });
    renderer.UpdateHostTexture(8, 8, Filled(8, 8, 1).pixels.data());
    EXPECT_FALSE(renderer.PresentLatestFrame());
    EXPECT_FALSE(renderer.PresentLatestFrame()) << "still waiting";
    renderer.Render();
    const Picture newest = Filled(8, 8, 2);
    renderer.UpdateHostSubregion(0, 0, 8, 8, newest.pixels.data(), 8 * 4);
    EXPECT_EQ(offers, 3u);
    EXPECT_TRUE(taken.empty());

    takes = true;
    EXPECT_TRUE(renderer.PresentLatestFrame());
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], newest.pixels);
    EXPECT_FALSE(renderer.PresentLatestFrame()) << "nothing changed since the sink took it";
    EXPECT_EQ(offers, 4u);
}

TEST(ViewerCompositor, SubregionsAreClippedToThePicture) {
    ViewerCompositor renderer;
    renderer.UpdateHostTexture(40, 40, Filled(40, 40, 0).pixels.data());
    const Picture source = Filled(64, 64, 7);
    renderer.UpdateHostSubregion(30, 35, 20, 20, source.pixels.data(), 64 * 4);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> composed = renderer.ComposedCopy(w, h);
    ASSERT_EQ(w, 40u);
    for (uint32_t y = 0; y < 40; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            EXPECT_EQ(composed[(y * 40 + x) * 4], x >= 30 && y >= 35 ? 7 : 0) << x << "," << y;
        }
    }
}

TEST(ViewerCompositor, VideoShowsWhereTheGridGivesItAndResizesThePicture) {
    ViewerCompositor renderer;
    renderer.UpdateHostTexture(64, 32, Filled(64, 32, 1).pixels.data());
    const Picture video = Filled(64, 32, 9);

    // A row step below the width is ignored entirely.
    renderer.UploadVideoFrameBgra(64, 32, video.pixels.data(), 64 * 4 - 1, 5);
    EXPECT_FALSE(renderer.VideoPlaneActive());

    // Tile 0 exact and pushed, tile 1 never written exactly: video shows only in tile 1.
    std::vector<TilePlaneState> tiles(2);
    tiles[0].exactGeneration = tiles[0].ownerGeneration = tiles[0].exactHeldGeneration = 3;
    tiles[0].exactIsNewest = true;
    renderer.PublishPlaneState(tiles, 2, 1, Diagnostics(1, 0));
    renderer.UploadVideoFrameBgra(64, 32, video.pixels.data(), 64 * 4, 5);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> composed = renderer.ComposedCopy(w, h);
    EXPECT_EQ(composed[0], 1);
    EXPECT_EQ(composed[32 * 4], 9);

    // An older publish is ignored.
    tiles[0].exactGeneration = 0;
    renderer.PublishPlaneState(tiles, 2, 1, Diagnostics(0, 0));  // 0 is always taken
    renderer.PublishPlaneState(tiles, 2, 1, Diagnostics(4, 0));
    std::vector<TilePlaneState> stale = tiles;
    stale[0].exactGeneration = 77;
    renderer.PublishPlaneState(stale, 2, 1, Diagnostics(3, 0));
    EXPECT_EQ(renderer.TilesCopy()[0].exactGeneration, 0u);

    // Video of another size resets the picture to black at that size.
    const Picture small = Filled(16, 16, 4);
    renderer.UploadVideoFrameBgra(16, 16, small.pixels.data(), 16 * 4, 6);
    composed = renderer.ComposedCopy(w, h);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 16u);
    EXPECT_EQ(composed, small.pixels);  // every tile of the old grid has exactGen 0
    renderer.UpdateHostTexture(64, 32, Filled(64, 32, 1).pixels.data());
    composed = renderer.ComposedCopy(w, h);
    EXPECT_EQ(w, 64u);
}

TEST(ViewerCompositor, TileHeldForVideoKeepsExactPixelsUntilTheVideoCatchesUp) {
    ViewerCompositor renderer;
    renderer.UpdateHostTexture(32, 32, Filled(32, 32, 1).pixels.data());
    const Picture video = Filled(32, 32, 9);
    std::vector<TilePlaneState> tiles(1);
    tiles[0].exactGeneration = tiles[0].exactHeldGeneration = tiles[0].ownerGeneration = 18;
    tiles[0].exactIsNewest = true;
    renderer.PublishPlaneState(tiles, 1, 1, Diagnostics(1, 0));
    EXPECT_TRUE(renderer.TilesCopy()[0].wasExact);

    // Handed to video at 20: exact pixels stay while the video shows older frames.
    tiles[0].exactIsNewest = false;
    tiles[0].videoGeneration = tiles[0].ownerGeneration = 20;
    renderer.UploadVideoFrameBgra(32, 32, video.pixels.data(), 32 * 4, 15);
    renderer.PublishPlaneState(tiles, 1, 1, Diagnostics(2, 15));
    uint32_t w = 0, h = 0;
    EXPECT_EQ(renderer.ComposedCopy(w, h)[0], 1);
    for (uint64_t seq = 3; seq < 3 + ViewerCompositor::kHoldLimit; ++seq) {
        renderer.PublishPlaneState(tiles, 1, 1, Diagnostics(seq, 15));
    }
    EXPECT_TRUE(renderer.TakeHoldTimeout());  // 90 arbitrations waiting
    EXPECT_FALSE(renderer.TakeHoldTimeout());

    renderer.UploadVideoFrameBgra(32, 32, video.pixels.data(), 32 * 4, 20);
    EXPECT_EQ(renderer.ComposedCopy(w, h)[0], 9);
}

// Exact pixels that arrive while the video still covers their tile, and the grid that
// gives the tile back to them afterwards: the picture must show them, not the video.
TEST(ViewerCompositor, TileLeavingTheVideoShowsTheExactPixelsThatArrivedMeanwhile) {
    ViewerCompositor renderer;
    renderer.UpdateHostTexture(64, 32, Filled(64, 32, 1).pixels.data());
    std::vector<TilePlaneState> tiles(2);
    for (auto& tile : tiles) {
        tile.exactGeneration = tile.exactHeldGeneration = tile.ownerGeneration = 3;
        tile.exactIsNewest = true;
    }
    renderer.PublishPlaneState(tiles, 2, 1, Diagnostics(1, 0));
    // Tile 1 handed to the video at 5, which is shown.
    tiles[1].exactIsNewest = false;
    tiles[1].videoGeneration = tiles[1].ownerGeneration = 5;
    renderer.PublishPlaneState(tiles, 2, 1, Diagnostics(2, 5));
    renderer.UploadVideoFrameBgra(64, 32, Filled(64, 32, 9).pixels.data(), 64 * 4, 5);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(renderer.ComposedCopy(w, h)[32 * 4], 9);

    // The refined pixels land first, the grid that says so second.
    const Picture refined = Filled(64, 32, 5);
    renderer.UpdateHostSubregion(32, 0, 32, 32, refined.pixels.data(), 64 * 4);
    tiles[1].exactGeneration = tiles[1].exactHeldGeneration = tiles[1].ownerGeneration = 41;
    tiles[1].exactIsNewest = true;
    renderer.PublishPlaneState(tiles, 2, 1, Diagnostics(3, 5));
    const std::vector<uint8_t> composed = renderer.ComposedCopy(w, h);
    for (uint32_t y = 0; y < 32; ++y) {
        EXPECT_EQ(composed[(y * 64 + 0) * 4], 1) << y;
        EXPECT_EQ(composed[(y * 64 + 40) * 4], 5) << y;
    }
    // Later video frames leave the exact tile alone.
    renderer.UploadVideoFrameBgra(64, 32, Filled(64, 32, 8).pixels.data(), 64 * 4, 6);
    EXPECT_EQ(renderer.ComposedCopy(w, h)[40 * 4], 5);
}

// Only tiles whose pixels must change are composed again: exact pixels that land under
// the video, across a tile the video covers and one it does not, must not show through
// in the covered tile, neither at once nor after a grid that changes nothing there.
TEST(ViewerCompositor, ExactPixelsLandingUnderTheVideoStayHiddenWhileTheVideoCoversTheirTile) {
    ViewerCompositor renderer;
    renderer.UpdateHostTexture(64, 32, Filled(64, 32, 1).pixels.data());
    std::vector<TilePlaneState> tiles(2);
    tiles[0].exactGeneration = tiles[0].exactHeldGeneration = tiles[0].ownerGeneration = 3;
    tiles[0].exactIsNewest = true;
    renderer.PublishPlaneState(tiles, 2, 1, Diagnostics(1, 0));
    renderer.UploadVideoFrameBgra(64, 32, Filled(64, 32, 9).pixels.data(), 64 * 4, 5);

    const Picture written = Filled(64, 32, 6);
    renderer.UpdateHostSubregion(16, 8, 32, 8, written.pixels.data(), 64 * 4);
    renderer.PublishPlaneState(tiles, 2, 1, Diagnostics(2, 5));
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> composed = renderer.ComposedCopy(w, h);
    for (uint32_t x = 0; x < 64; ++x) {
        const uint8_t expected = x >= 32 ? 9 : (x >= 16 ? 6 : 1);
        EXPECT_EQ(composed[(10 * 64 + x) * 4], expected) << x;
        EXPECT_EQ(composed[(20 * 64 + x) * 4], x >= 32 ? 9 : 1) << x;
    }
}

}  // namespace
}  // namespace velmor
