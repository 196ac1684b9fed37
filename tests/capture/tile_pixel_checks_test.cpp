#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "capture/tile_pixel_checks.h"
#include "codec/cpu_features.h"
#include "codec/palette256_builder.h"
#include "tests/support/tile_frame_fixtures.h"

namespace velmor {
namespace {

// A packed picture of `width` x `height` pixels, all `colour`.
struct SolidPicture {
    int width;
    int height;
    std::vector<uint8_t> pixels;

    SolidPicture(int w, int h, uint32_t colour) : width(w), height(h), pixels(size_t(w) * h * 4) {
        for (int i = 0; i < w * h; ++i) {
            Set(i % w, i / w, colour);
        }
    }
    void Set(int x, int y, uint32_t colour) {
        std::memcpy(pixels.data() + (size_t(y) * width + x) * 4, &colour, 4);
    }
    const uint8_t* At(int x, int y) const { return pixels.data() + (size_t(y) * width + x) * 4; }
    int Stride() const { return width * 4; }
};

using DiffFunction = bool (*)(const uint8_t*, const uint8_t*, int, int, int);

std::vector<DiffFunction> DiffVariants() {
    std::vector<DiffFunction> variants{SimdTileDiffersRgb};
    if (HasAvx2Support()) {
        variants.push_back(SimdTileDiffersRgbAvx2);
    }
    return variants;
}

TEST(TilePixelChecksTest, TileDiffIgnoresAlphaAndFindsEveryColourChange) {
    struct Case {
        const char* name;
        int x, y;
        uint32_t changed;
        int width, rows;
        bool differs;
    };
    const Case cases[] = {
        {"alpha only", 5, 5, 0x00102030u, 32, 32, false},
        {"blue", 5, 5, 0xFF102031u, 32, 32, true},
        {"red in the last pixel", 31, 31, 0xFF112030u, 32, 32, true},
        {"odd width tail", 30, 3, 0xFF102130u, 31, 32, true},
        {"outside the width", 31, 3, 0xFF999999u, 31, 32, false},
        {"outside the rows", 3, 20, 0xFF999999u, 32, 20, false},
        {"no rows", 0, 0, 0xFF999999u, 32, 0, false},
    };
    for (DiffFunction differs : DiffVariants()) {
        for (const Case& c : cases) {
            SolidPicture a(40, 40, 0xFF102030u);
            SolidPicture b = a;
            b.Set(c.x, c.y, c.changed);
            EXPECT_EQ(differs(a.At(0, 0), b.At(0, 0), a.Stride(), c.width, c.rows), c.differs)
                << c.name;
        }
    }
}

TEST(TilePixelChecksTest, SharpOnTheTwelfthStrongEdge) {
    // Bright dots in a one-row tile: each dot makes two edges, into it and out of it.
    auto picture = [](int lines, int strength) {
        SolidPicture p(32, 1, 0xFF000000u);
        for (int i = 0; i < lines; ++i) {
            p.Set(2 * i + 1, 0, 0xFF000000u | uint32_t(strength));
        }
        return p;
    };
    EXPECT_FALSE(TileHasSharpEdges(picture(5, 40).At(0, 0), 128, 32, 1));  // 10 edges
    EXPECT_FALSE(TileHasSharpEdges(picture(6, 39).At(0, 0), 128, 32, 1));  // too weak
    EXPECT_TRUE(TileHasSharpEdges(picture(6, 40).At(0, 0), 128, 32, 1));   // 12 edges
    SolidPicture text(32, 32, 0xFFFFFFFFu);
    for (int y = 4; y < 28; ++y) {
        text.Set(10, y, 0xFF000000u);
    }
    EXPECT_TRUE(TileHasSharpEdges(text.At(0, 0), text.Stride(), 32, 32));
    EXPECT_FALSE(TileHasSharpEdges(text.At(0, 0), text.Stride(), 0, 32));
}

// The edges counted pair by pair as the rule words them: row 0 against its left
// neighbours; every later row's first pixel against the one above, then each pixel
// against its left, above and above-left neighbours.
int PlainStrongEdges(const uint8_t* pixels, int stride, int width, int height) {
    auto strong = [](const uint8_t* p, const uint8_t* q) {
        return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) >= 40;
    };
    int edges = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + y * stride;
        const uint8_t* above = row - stride;
        for (int x = 0; x < width; ++x) {
            edges += x > 0 && strong(row + 4 * x, row + 4 * (x - 1));
            edges += y > 0 && strong(row + 4 * x, above + 4 * x);
            edges += x > 0 && y > 0 && strong(row + 4 * x, above + 4 * (x - 1));
        }
    }
    return edges;
}

// Tiles of every width and several heights, cut from a larger picture, with a few
// dots whose distance to the background lies around the strength of 40 (split over
// blue, green and red, alpha varying and ignored): sharp exactly when the plain count
// reaches 12, whichever way the pass walks the tile.
TEST(TilePixelChecksTest, SharpMatchesThePlainEdgeCountForEveryTileShape) {
    std::mt19937 random(7);
    constexpr int kPicture = 48;
    int sharp = 0, soft = 0;
    for (int width = 1; width <= 32; ++width) {
        for (const int height : {1, 2, 5, 17, 32}) {
            for (int dots = 0; dots <= 9; ++dots) {
                SolidPicture picture(kPicture, kPicture, 0xFF404040u);
                for (int i = 0; i < kPicture * kPicture; ++i) {
                    // Alpha noise everywhere, and faint colour noise no edge counts.
                    const uint32_t alpha = uint32_t(random() & 0xFF) << 24;
                    picture.Set(i % kPicture, i / kPicture, alpha | 0x404040u);
                }
                for (int d = 0; d < dots; ++d) {
                    const int lift = 13 + int(random() % 3);  // 39, 40 or 41 over three channels
                    const uint32_t colour = uint32_t(0x40 + lift) | uint32_t(0x40 + 13) << 8 |
                                            uint32_t(0x40 + 13) << 16 | 0xFF000000u;
                    picture.Set(8 + int(random() % width), 8 + int(random() % height), colour);
                }
                const uint8_t* tile = picture.At(8, 8);
                const bool expected = PlainStrongEdges(tile, picture.Stride(), width, height) >= 12;
                ASSERT_EQ(TileHasSharpEdges(tile, picture.Stride(), width, height), expected)
                    << width << "x" << height << " with " << dots << " dots";
                (expected ? sharp : soft) += 1;
            }
        }
    }
    EXPECT_GT(sharp, 100);  // both answers are exercised
    EXPECT_GT(soft, 100);
}

// A block is uniform until any one pixel differs from the first in any byte, alpha
// included, wherever it lies: in the vector pass's blocks of eight or in a row's tail.
TEST(TilePixelChecksTest, UniformNoticesOneDifferentPixelAnywhere) {
    constexpr uint32_t kColour = 0xFF336699u;
    for (int width = 1; width <= 32; ++width) {
        for (const int height : {1, 5, 32}) {
            SolidPicture picture(40, 40, 0xFF000000u);
            for (int i = 0; i < width * height; ++i) {
                picture.Set(4 + i % width, 4 + i / width, kColour);
            }
            // Pixels outside the block do not count.
            ASSERT_TRUE(TileIsUniform(picture.At(4, 4), picture.Stride(), width, height))
                << width << "x" << height;
            // A single pixel is uniform whatever its colour.
            for (int i = 0; i < width * height && width * height > 1; ++i) {
                for (const uint32_t other : {0x7F336699u, 0xFF336698u, 0xFF346699u}) {
                    picture.Set(4 + i % width, 4 + i / width, other);
                    ASSERT_FALSE(TileIsUniform(picture.At(4, 4), picture.Stride(), width, height))
                        << width << "x" << height << " pixel " << i;
                    picture.Set(4 + i % width, 4 + i / width, kColour);
                }
            }
        }
    }
}

TEST(TilePixelChecksTest, CountsRowsThatAreAllZero) {
    SolidPicture p(7, 5, 0);
    p.Set(6, 1, 0x01000000u);  // alpha alone makes a row non-zero
    p.Set(0, 3, 0x00000001u);
    EXPECT_EQ(CountZeroRows(p.At(0, 0), 7, 5), 3);
    EXPECT_EQ(CountZeroRows(nullptr, 7, 5), 0);
    EXPECT_EQ(CountZeroRows(p.At(0, 0), 0, 5), 0);
}

TEST(Palette256BuilderTest, ListsColoursInOrderOfFirstAppearance) {
    // 256 colours, each used four times, the first half of them repeated in runs of 8.
    SolidPicture p(32, 32, 0);
    for (int i = 0; i < 1024; ++i) {
        const uint32_t colour = i < 512 ? uint32_t(i / 8) : uint32_t(64 + (i - 512) % 192);
        p.Set(i % 32, i / 32, (colour * 0x9E3779B1u) & 0x00FFFFFFu);
    }
    using Builder = bool (*)(const uint8_t*, int, uint32_t*, uint8_t*, uint32_t&);
    std::vector<Builder> builders{TryBuildPalette256};
    if (HasAvx2Support()) {
        builders.push_back(TryBuildPalette256Avx2);
    }
    for (Builder build : builders) {
        uint32_t palette[256];
        uint8_t indices[1024];
        uint32_t count = 0;
        ASSERT_TRUE(build(p.At(0, 0), p.Stride(), palette, indices, count));
        ASSERT_EQ(count, 256u);
        for (int i = 0; i < 1024; ++i) {
            uint32_t pixel;
            std::memcpy(&pixel, p.At(i % 32, i / 32), 4);
            ASSERT_EQ(palette[indices[i]], pixel | 0xFF000000u) << i;
        }
        EXPECT_EQ(indices[0], 0);
        EXPECT_EQ(indices[8], 1);
        EXPECT_EQ(indices[512], 64);

        SolidPicture many = p;
        many.Set(31, 31, 0x00ABCDEFu);  // a 257th colour in the very last pixel
        EXPECT_FALSE(build(many.At(0, 0), many.Stride(), palette, indices, count));
    }
}

}  // namespace
}  // namespace velmor
