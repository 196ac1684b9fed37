#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "media/j420_converter.h"

namespace velmor::codec {
namespace {

struct Planes {
    std::vector<uint8_t> y, u, v;
};

Planes Convert(const std::vector<uint8_t>& bgra, int width, int height) {
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    Planes planes{std::vector<uint8_t>(width * height),
                  std::vector<uint8_t>(chromaWidth * chromaHeight),
                  std::vector<uint8_t>(chromaWidth * chromaHeight)};
    EXPECT_EQ(BgraToJ420(bgra.data(), width * 4, planes.y.data(), width, planes.u.data(),
                         chromaWidth, planes.v.data(), chromaWidth, width, height),
              0);
    return planes;
}

std::vector<uint8_t> Solid(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        pixels.insert(pixels.end(), {b, g, r, 0xFF});
    }
    return pixels;
}

TEST(J420ConverterTest, SolidBlocksGiveTheFullRangeValues) {
    // The blue and green rows are where libyuv's own converter rounds differently.
    const struct {
        const char* name;
        std::array<uint8_t, 3> bgr;
        uint8_t y, u, v;
    } cases[] = {
        {"white", {255, 255, 255}, 255, 128, 128}, {"black", {0, 0, 0}, 0, 128, 128},
        {"blue", {255, 0, 0}, 29, 255, 107},       {"red", {0, 0, 255}, 77, 85, 255},
        {"green", {0, 255, 0}, 149, 43, 21},
    };
    for (const auto& c : cases) {
        const auto planes = Convert(Solid(2, 2, c.bgr[0], c.bgr[1], c.bgr[2]), 2, 2);
        EXPECT_EQ(planes.y, std::vector<uint8_t>(4, c.y)) << c.name;
        EXPECT_EQ(planes.u[0], c.u) << c.name;
        EXPECT_EQ(planes.v[0], c.v) << c.name;
    }
}

TEST(J420ConverterTest, OddLastColumnAndRowAreAveragedWithThemselves) {
    // 3 x 3: the right column is red, the bottom row blue, the rest black.
    std::vector<uint8_t> pixels = Solid(3, 3, 0, 0, 0);
    for (int y = 0; y < 3; ++y) {
        pixels[(y * 3 + 2) * 4 + 2] = 255;
    }
    for (int x = 0; x < 3; ++x) {
        pixels[(2 * 3 + x) * 4 + 0] = 255;
        pixels[(2 * 3 + x) * 4 + 2] = 0;
    }
    const auto planes = Convert(pixels, 3, 3);
    ASSERT_EQ(planes.u.size(), 4u);
    // Top-left block is all black; the top-right block pairs the red column with
    // itself; the bottom-left pairs the blue row with itself; the corner is blue.
    EXPECT_EQ(planes.u, (std::vector<uint8_t>{128, 85, 255, 255}));
    EXPECT_EQ(planes.v, (std::vector<uint8_t>{128, 255, 107, 107}));
}

TEST(J420ConverterTest, RefusesMissingBuffersAndEmptySizes) {
    uint8_t pixel[4] = {};
    uint8_t plane[4] = {};
    EXPECT_EQ(BgraToJ420(nullptr, 4, plane, 1, plane, 1, plane, 1, 1, 1), -1);
    EXPECT_EQ(BgraToJ420(pixel, 4, plane, 1, nullptr, 1, plane, 1, 1, 1), -1);
    EXPECT_EQ(BgraToJ420(pixel, 4, plane, 1, plane, 1, plane, 1, 0, 1), -1);
    EXPECT_EQ(BgraToJ420(pixel, 4, plane, 1, plane, 1, plane, 1, 1, -1), -1);
}

}  // namespace
}  // namespace velmor::codec
