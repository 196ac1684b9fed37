#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "codec/pixel_converters.h"
#include "tests/support/tile_frame_fixtures.h"

namespace velmor {
namespace {

using test::RandomBytes;
using Bgra = std::array<uint8_t, 4>;

struct ColourCase {
    Bgra bgra;
    std::array<uint8_t, 3> yuv;  // Y, U, V
    Bgra back;
};

// Each row worked out by hand from the integer formulas; the last three clamp.
TEST(PixelConvertersTest, KnownColoursBothWays) {
    const ColourCase cases[] = {
        {{0, 0, 0, 9}, {16, 128, 128}, {0, 0, 0, 255}},
        {{255, 255, 255, 0}, {235, 128, 128}, {255, 255, 255, 255}},
        {{255, 0, 0, 255}, {41, 240, 110}, {255, 0, 0, 255}},
        {{10, 200, 30, 255}, {125, 70, 67}, {10, 199, 29, 255}},
        {{0, 255, 0, 255}, {144, 54, 34}, {0, 254, 0, 255}},  // blue below 0
        {{0, 0, 255, 255}, {82, 90, 240}, {0, 1, 255, 255}},  // red above 255
    };
    for (const auto& c : cases) {
        // A 2x2 picture of one colour: one chroma sample.
        std::vector<uint8_t> picture;
        for (int i = 0; i < 4; ++i) {
            picture.insert(picture.end(), c.bgra.begin(), c.bgra.end());
        }
        std::vector<uint8_t> yuv(Yuv420BufferSize(2, 2));
        ASSERT_EQ(yuv.size(), 6u);
        RgbToYuv420(picture.data(), 2, 2, 8, yuv.data());
        EXPECT_EQ(yuv, (std::vector<uint8_t>{c.yuv[0], c.yuv[0], c.yuv[0], c.yuv[0], c.yuv[1],
                                             c.yuv[2]}));
        std::vector<uint8_t> back(16);
        Yuv420ToRgb(yuv.data(), 2, 2, back.data(), 8);
        EXPECT_TRUE(std::equal(c.back.begin(), c.back.end(), back.begin()));
    }
}

TEST(PixelConvertersTest, LumaOutsideStudioRange) {
    struct Case {
        std::array<uint8_t, 3> yuv;
        Bgra back;
    };
    const Case cases[] = {
        {{0, 128, 128}, {0, 0, 0, 255}},          // decodes like 16
        {{255, 128, 128}, {255, 255, 255, 255}},  // 278 clamped
        {{16, 255, 0}, {255, 54, 0, 255}},
        {{235, 0, 255}, {0, 202, 255, 255}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> twoByTwo = {c.yuv[0], c.yuv[0], c.yuv[0],
                                         c.yuv[0], c.yuv[1], c.yuv[2]};
        std::vector<uint8_t> square(16);
        Yuv420ToRgb(twoByTwo.data(), 2, 2, square.data(), 8);
        EXPECT_TRUE(std::equal(c.back.begin(), c.back.end(), square.begin()));
    }
}

TEST(PixelConvertersTest, ChromaComesFromTheTopLeftPixelAlone) {
    std::vector<uint8_t> picture = RandomBytes(16, 1);
    std::vector<uint8_t> yuv(6), changed(6);
    RgbToYuv420(picture.data(), 2, 2, 8, yuv.data());
    std::fill(picture.begin() + 4, picture.end(), 0x77);
    RgbToYuv420(picture.data(), 2, 2, 8, changed.data());
    EXPECT_EQ(yuv[0], changed[0]);
    EXPECT_NE(yuv[1], changed[1]);
    EXPECT_EQ(yuv[4], changed[4]);
    EXPECT_EQ(yuv[5], changed[5]);
}

TEST(PixelConvertersTest, OneByOneKeepsVWhereUAndVShareAByte) {
    const Bgra red{0, 0, 255, 255};
    std::array<uint8_t, 2> yuv{};
    ASSERT_EQ(Yuv420BufferSize(1, 1), 2u);
    RgbToYuv420(red.data(), 1, 1, 4, yuv.data());
    EXPECT_EQ(yuv, (std::array<uint8_t, 2>{82, 240}));  // V written over U
    Bgra back{};
    Yuv420ToRgb(yuv.data(), 1, 1, back.data(), 4);  // both chroma reads see 240
    EXPECT_EQ(back, (Bgra{255, 0, 255, 255}));
}

// The formulas applied pixel by pixel in raster order, writing Y, U, V for each pixel
// as it comes: the order that decides the bytes where odd sizes make samples collide.
void ReferenceRgbToYuv420(const uint8_t* bgra, int width, int height, int stride, uint8_t* yuv) {
    const int area = width * height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = bgra + y * stride + 4 * x;
            const int b = p[0], g = p[1], r = p[2];
            yuv[y * width + x] = uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            if (x % 2 == 0 && y % 2 == 0) {
                const int c = x / 2 + (y / 2) * (width / 2);
                yuv[area + c] = uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                yuv[area + area / 4 + c] = uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
}

void ReferenceYuv420ToRgb(const uint8_t* yuv, int width, int height, uint8_t* bgra, int stride) {
    const int area = width * height;
    auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int c = x / 2 + (y / 2) * (width / 2);
            const int luma = std::max<int>(yuv[y * width + x], 16);
            const int cb = yuv[area + c] - 128, cr = yuv[area + area / 4 + c] - 128;
            uint8_t* p = bgra + y * stride + 4 * x;
            p[0] = clamp((298 * luma + 516 * cb - 4640) >> 8);
            p[1] = clamp((298 * luma - 100 * cb - 208 * cr - 4640) >> 8);
            p[2] = clamp((298 * luma + 409 * cr - 4640) >> 8);
            p[3] = 255;
        }
    }
}

// Converts a random picture and random YUV both ways and compares them with the plain
// formulas, bytes beyond the YUV extent and the row padding included.
void ExpectPlainFormulasBytes(int width, int height, int padding) {
    constexpr uint8_t kCanary = 0xA5;
    const int stride = width * 4 + padding;
    const auto picture = RandomBytes(size_t(stride) * height, width * 100 + height);
    const size_t extent = Yuv420BufferSize(width, height);
    std::vector<uint8_t> yuv(extent + 32, kCanary), expected(extent + 32, kCanary);
    RgbToYuv420(picture.data(), width, height, stride, yuv.data());
    ReferenceRgbToYuv420(picture.data(), width, height, stride, expected.data());
    ASSERT_EQ(yuv, expected);

    const auto randomYuv = RandomBytes(extent, width * 7 + height);
    std::vector<uint8_t> out(size_t(stride) * height, kCanary), outExpected(out);
    Yuv420ToRgb(randomYuv.data(), width, height, out.data(), stride);
    ReferenceYuv420ToRgb(randomYuv.data(), width, height, outExpected.data(), stride);
    ASSERT_EQ(out, outExpected);
}

// Every small size, odd ones included, with padded rows.
TEST(PixelConvertersTest, MatchPlainFormulasForEverySmallSize) {
    for (int width = 1; width <= 13; ++width) {
        for (int height = 1; height <= 11; ++height) {
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            ExpectPlainFormulasBytes(width, height, 12);
        }
    }
}

// Sizes around the fast paths' 32-pixel blocks, odd ones that make chroma samples
// collide (a single row puts U and V in shared bytes), padded rows and full HD.
TEST(PixelConvertersTest, MatchPlainFormulasForLargeAndOddSizes) {
    struct Size {
        int width, height, padding;
    };
    const Size sizes[] = {{31, 2, 0},   {32, 1, 4},      {33, 2, 0},     {63, 3, 8},
                          {64, 5, 0},   {65, 1, 12},     {95, 7, 4},     {97, 2, 0},
                          {127, 9, 36}, {255, 3, 0},     {257, 17, 100}, {641, 481, 0},
                          {1000, 2, 4}, {1919, 1079, 4}, {1920, 1080, 0}};
    for (const auto& [width, height, padding] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << " +" << padding);
        ExpectPlainFormulasBytes(width, height, padding);
    }
}

// The fast paths split sums into 16-bit parts; every chroma pair and every corner of
// the colour cube must still give the plain formulas' bytes.
TEST(PixelConvertersTest, MatchPlainFormulasOverTheWholeValueRange) {
    constexpr int kSide = 512;  // 256 x 256 chroma samples: one per (U, V) pair
    std::vector<uint8_t> yuv = RandomBytes(Yuv420BufferSize(kSide, kSide), 9);
    const size_t area = size_t(kSide) * kSide;
    for (int c = 0; c < 65536; ++c) {
        yuv[area + c] = uint8_t(c & 0xFF);
        yuv[area + area / 4 + c] = uint8_t(c >> 8);
    }
    for (int y = 0; y < 256; ++y) {
        yuv[size_t(y) * kSide] = uint8_t(y);  // every luma value too
    }
    std::vector<uint8_t> out(area * 4), expected(area * 4);
    Yuv420ToRgb(yuv.data(), kSide, kSide, out.data(), kSide * 4);
    ReferenceYuv420ToRgb(yuv.data(), kSide, kSide, expected.data(), kSide * 4);
    ASSERT_EQ(out, expected);

    std::vector<uint8_t> cube;
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                cube.insert(cube.end(), {uint8_t(b), uint8_t(g), uint8_t(r), 0});
            }
        }
    }
    const int width = 18 * 18, height = 18;  // every colour lands on a chroma position too
    std::vector<uint8_t> doubled(size_t(width) * 2 * height * 2 * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int copy = 0; copy < 4; ++copy) {
                const int dx = 2 * x + copy % 2, dy = 2 * y + copy / 2;
                std::copy_n(cube.begin() + (y * width + x) * 4, 4,
                            doubled.begin() + (size_t(dy) * width * 2 + dx) * 4);
            }
        }
    }
    const int w2 = width * 2, h2 = height * 2;
    std::vector<uint8_t> converted(Yuv420BufferSize(w2, h2)), plain(converted.size());
    RgbToYuv420(doubled.data(), w2, h2, w2 * 4, converted.data());
    ReferenceRgbToYuv420(doubled.data(), w2, h2, w2 * 4, plain.data());
    ASSERT_EQ(converted, plain);
}

TEST(PixelConvertersTest, ExtentCoversOddSizes) {
    EXPECT_EQ(Yuv420BufferSize(32, 32), 1536u);
    EXPECT_EQ(Yuv420BufferSize(1920, 1080), 1920u * 1080 * 3 / 2);
    EXPECT_EQ(Yuv420BufferSize(840, 525), 661710u);
    EXPECT_EQ(Yuv420BufferSize(3, 2), 9u);
    // The residual tile payload, w*h + 2*ceil(w/2)*ceil(h/2), is never below the extent.
    for (int w = 1; w <= 32; ++w) {
        for (int h = 1; h <= 32; ++h) {
            EXPECT_LE(Yuv420BufferSize(w, h), uint64_t(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)));
        }
    }
}

TEST(PixelConvertersTest, EmptyAndNegativeSizesDoNothing) {
    const auto picture = RandomBytes(64, 3);
    std::vector<uint8_t> out(64, 0xEE);
    const std::vector<uint8_t> untouched = out;
    for (const auto& [w, h] : {std::pair{0, 4}, {4, 0}, {-1, 4}, {4, -3}, {-2, -2}}) {
        RgbToYuv420(picture.data(), w, h, 16, out.data());
        Yuv420ToRgb(picture.data(), w, h, out.data(), 16);
        Upsample2xRgba(picture.data(), w, h, out.data(), 4, 4);
        EXPECT_EQ(Yuv420BufferSize(w, h), 0u);
    }
    Upsample2xRgba(picture.data(), 2, 2, out.data(), 3, 4);  // destination too narrow
    Upsample2xRgba(picture.data(), 2, 2, out.data(), 4, 3);  // destination too short
    EXPECT_EQ(out, untouched);
}

TEST(PixelConvertersTest, UpsampleRepeatsAndAverages) {
    const Bgra a{10, 20, 30, 40};
    const Bgra b{11, 25, 200, 255};
    auto pixelAt = [](const std::vector<uint8_t>& image, int width, int x, int y) {
        Bgra p;
        std::copy_n(image.begin() + (y * width + x) * 4, 4, p.begin());
        return p;
    };

    std::vector<uint8_t> nine(3 * 3 * 4);
    Upsample2xRgba(a.data(), 1, 1, nine.data(), 3, 3);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(pixelAt(nine, 3, i % 3, i / 3), a);
    }

    std::vector<uint8_t> source(a.begin(), a.end());
    source.insert(source.end(), b.begin(), b.end());
    std::vector<uint8_t> wide(4 * 2 * 4);
    Upsample2xRgba(source.data(), 2, 1, wide.data(), 4, 2);
    const Bgra mid{11, 23, 115, 148};  // (a + b + 1) >> 1 byte by byte
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(pixelAt(wide, 4, 0, y), a);
        EXPECT_EQ(pixelAt(wide, 4, 1, y), mid);
        EXPECT_EQ(pixelAt(wide, 4, 2, y), b);
        EXPECT_EQ(pixelAt(wide, 4, 3, y), b);
    }

    // 2x2 into 5x5: the centre of four, then the extra column and row repeat.
    const std::vector<uint8_t> square = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 13, 13, 13, 13};
    std::vector<uint8_t> big(5 * 5 * 4);
    Upsample2xRgba(square.data(), 2, 2, big.data(), 5, 5);
    EXPECT_EQ(pixelAt(big, 5, 1, 1), (Bgra{6, 6, 6, 6}));  // (0 + 4 + 8 + 13 + 2) >> 2
    EXPECT_EQ(pixelAt(big, 5, 1, 0), (Bgra{2, 2, 2, 2}));
    EXPECT_EQ(pixelAt(big, 5, 0, 1), (Bgra{4, 4, 4, 4}));
    EXPECT_EQ(pixelAt(big, 5, 4, 2), pixelAt(big, 5, 3, 2));
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(pixelAt(big, 5, x, 4), pixelAt(big, 5, x, 3));
    }
}

}  // namespace
}  // namespace velmor
