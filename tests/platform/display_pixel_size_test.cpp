#include <gtest/gtest.h>

#include "platform/display_geometry.h"

namespace velmor::platform {
namespace {

TEST(DisplayPixelSizeTest, ShrinksLargeDisplaysToEvenSidesKeepingTheirAspect) {
    const struct {
        PixelSize display;
        PixelSize capture;
    } cases[] = {
        {{3840, 2400}, {3072, 1920}},
        {{5120, 2880}, {3072, 1728}},
        {{3840, 2160}, {3072, 1728}},
        {{2560, 1600}, {2560, 1600}},
        {{1366, 768}, {1366, 768}},
        {{1365, 767}, {1364, 766}},  // odd sides round down to even
        {{1, 1}, {2, 2}},            // never below two
        {{0, 1080}, {0, 1080}},      // an unknown side comes back as it is
        {{1920, 0}, {1920, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayPixelSize(c.display.width, c.display.height), c.capture)
            << c.display.width << "x" << c.display.height;
    }
}

}  // namespace
}  // namespace velmor::platform
