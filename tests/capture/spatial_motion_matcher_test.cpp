#include "capture/spatial_motion_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace velmor {
namespace {

// A BGRA picture whose every pixel depends on its position and a seed, so no two
// 64x64 blocks (and no block of another seed) look alike.
struct Picture {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;

    Picture(int32_t w, int32_t h, uint32_t seed) : width(w), height(h), bytes(size_t(w) * h * 4) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                Set(x, y, Noise(x, y, seed));
            }
        }
    }
    static uint32_t Noise(int32_t x, int32_t y, uint32_t seed) {
        uint32_t v = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
        v ^= v >> 15;
        v *= 0x2C1B3C6Du;
        v ^= v >> 12;
        return v | 0xFF000000u;
    }
    uint32_t Get(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, &bytes[(size_t(y) * width + x) * 4], 4);
        return v;
    }
    void Set(int32_t x, int32_t y, uint32_t v) {
        std::memcpy(&bytes[(size_t(y) * width + x) * 4], &v, 4);
    }
    // Copies a block-aligned rectangle from `source` (another picture or this one).
    void CopyFrom(const Picture& source, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                  int32_t h) {
        for (int32_t row = 0; row < h; ++row) {
            std::memmove(&bytes[(size_t(dy + row) * width + dx) * 4],
                         &source.bytes[(size_t(sy + row) * width + sx) * 4], size_t(w) * 4);
        }
    }
    void Fill(int32_t x0, int32_t y0, int32_t w, int32_t h, uint32_t colour) {
        for (int32_t y = y0; y < y0 + h; ++y) {
            for (int32_t x = x0; x < x0 + w; ++x) {
                Set(x, y, colour);
            }
        }
    }
};

std::vector<DetectedMotionMatch> Find(const Picture& current, const Picture& previous,
                                      uint64_t maxMatches = 64) {
    SpatialMotionMatcher matcher;
    matcher.Reset(uint32_t(current.width), uint32_t(current.height));
    std::vector<DetectedMotionMatch> matches{{1, 2, 3, 4, 5, 6}};
    matcher.FindMotionBlocks(current.bytes.data(), previous.bytes.data(), current.width,
                             current.height, matches, maxMatches);
    return matches;
}

TEST(SpatialMotionMatcherTest, ScrolledPageBecomesInPlaceCopiesFromTheTopDown) {
    const Picture previous(256, 256, 1);
    Picture current(256, 256, 2);  // the bottom row of blocks is new content
    current.CopyFrom(previous, 0, 64, 0, 0, 256, 192);
    current.CopyFrom(Picture(256, 256, 3), 0, 64, 0, 64, 64, 64);  // one block repainted

    const auto matches = Find(current, previous);
    const std::vector<DetectedMotionMatch> expected = {
        {0, 64, 0, 0, 256, 64},
        {64, 128, 64, 64, 192, 128},
        {0, 192, 0, 128, 64, 64},
    };
    EXPECT_EQ(matches, expected);

    // Applied in order on the viewer's copy of the previous picture, the copies
    // reproduce the current picture wherever they land.
    Picture viewer = previous;
    for (const auto& m : matches) {
        viewer.CopyFrom(viewer, m.srcX, m.srcY, m.dstX, m.dstY, m.width, m.height);
    }
    for (const auto& m : matches) {
        for (int32_t y = m.dstY; y < m.dstY + m.height; ++y) {
            for (int32_t x = m.dstX; x < m.dstX + m.width; ++x) {
                ASSERT_EQ(viewer.Get(x, y), current.Get(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(SpatialMotionMatcherTest, FindsAShiftedBlockAndOrdersMovesByArea) {
    const Picture previous(512, 256, 7);
    Picture current = previous;
    // A 128x128 window dragged right by 128 and, apart from it, one block moved down-left.
    current.CopyFrom(previous, 0, 0, 128, 0, 128, 128);
    current.CopyFrom(previous, 448, 0, 384, 128, 64, 64);

    const auto matches = Find(current, previous);
    ASSERT_EQ(matches.size(), 2u);
    // The window's left half at (128,0) now holds the block that sat at (0,0): that
    // is the nearest match; blocks whose content stayed put are not reported.
    EXPECT_EQ(matches[0], (DetectedMotionMatch{0, 0, 128, 0, 128, 128}));
    EXPECT_EQ(matches[1], (DetectedMotionMatch{448, 0, 384, 128, 64, 64}));
}

TEST(SpatialMotionMatcherTest, ReportsNothingItMustNotMatch) {
    const Picture noise(512, 128, 11);

    Picture farMove = noise;  // 320 pixels is beyond the search radius
    farMove.CopyFrom(noise, 0, 0, 320, 0, 64, 64);

    Picture solidPrevious = noise;
    solidPrevious.Fill(0, 0, 64, 64, 0xFF336699u);
    Picture solidMoved = noise;
    solidMoved.Fill(64, 0, 64, 64, 0xFF336699u);

    const Picture small(64, 64, 1);
    const Picture single(65, 65, 1);
    Picture singleChanged(65, 65, 2);

    EXPECT_TRUE(Find(farMove, noise).empty());
    EXPECT_TRUE(Find(solidMoved, solidPrevious).empty());
    EXPECT_TRUE(Find(small, Picture(64, 64, 2)).empty());
    EXPECT_TRUE(Find(single, single).empty());
    EXPECT_TRUE(Find(singleChanged, single).empty());

    Picture shifted = noise;
    shifted.CopyFrom(noise, 0, 0, 64, 0, 64, 64);
    EXPECT_EQ(Find(shifted, noise).size(), 1u);
    EXPECT_TRUE(Find(shifted, noise, 0).empty());

    SpatialMotionMatcher matcher;
    std::vector<DetectedMotionMatch> matches{{1, 1, 1, 1, 64, 64}};
    matcher.FindMotionBlocks(nullptr, noise.bytes.data(), 512, 128, matches, 8);
    EXPECT_TRUE(matches.empty());
}

TEST(SpatialMotionMatcherTest, HoleRectsAreTheSourcePartsTheMoveUncovers) {
    struct Case {
        DetectedMotionMatch match;
        std::vector<DamageRect> holes;
    };
    const Case cases[] = {
        {{0, 0, 0, 64, 128, 128}, {{0, 0, 128, 64}}},                     // down by 64
        {{0, 0, 0, 256, 128, 128}, {{0, 0, 128, 128}}},                   // no overlap
        {{0, 64, 0, 0, 128, 128}, {{0, 128, 128, 192}}},                  // up by 64
        {{64, 0, 0, 0, 128, 128}, {{128, 0, 192, 128}}},                  // left by 64
        {{0, 0, 64, 64, 128, 128}, {{0, 0, 128, 64}, {0, 64, 64, 128}}},  // down-right
        {{64, 64, 64, 64, 128, 64}, {}},                                  // no move
    };
    for (const auto& c : cases) {
        std::vector<DamageRect> holes{{9, 9, 9, 9}};
        SpatialMotionMatcher::ComputeHoleRects(c.match, holes);
        ASSERT_EQ(holes.size(), c.holes.size()) << c.match.srcX << "," << c.match.srcY;
        for (size_t i = 0; i < holes.size(); ++i) {
            EXPECT_EQ(holes[i].left, c.holes[i].left);
            EXPECT_EQ(holes[i].top, c.holes[i].top);
            EXPECT_EQ(holes[i].right, c.holes[i].right);
            EXPECT_EQ(holes[i].bottom, c.holes[i].bottom);
        }
    }
}

}  // namespace
}  // namespace velmor
