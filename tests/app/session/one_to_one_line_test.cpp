#include "app/session/one_to_one_line.h"

#include <gtest/gtest.h>

namespace velmor::app {
namespace {

// The line gives the scale of a picture the host shrank to fit what it sends, and says
// nothing of a picture that is not the one the host makes of the screen it named: the
// notice of a newly chosen screen and the pictures of it come apart, in either order.
TEST(OneToOneLineTest, SaysTheScaleOnlyOfThePictureTheHostMakesOfItsScreen) {
    const std::string plain = kOneToOneLine;
    const auto scaled = [](const char* percent, const char* screen) {
        return std::string(
                   "[*] View: 1:1 pixel for pixel of the picture the host sends, "
                   "scaled to ") +
               percent + " % of its " + screen + " screen.";
    };
    const struct {
        const char* what;
        HostScreenSize screen;
        uint32_t width, height;
        std::optional<std::string> line;
    } cases[] = {
        {"a screen sent at its own size", {1920, 1080}, 1920, 1080, plain},
        {"the largest screen sent whole", {3072, 1920}, 3072, 1920, plain},
        {"a host that did not say its screen", {0, 0}, 3072, 1728, plain},
        {"a 5K screen", {5120, 2880}, 3072, 1728, scaled("60", "5120x2880")},
        {"two 1600x1200 monitors side by side",
         {3200, 1200},
         3072,
         1152,
         scaled("96", "3200x1200")},
        {"two 1080p monitors one above the other",
         {1920, 2160},
         1706,
         1920,
         scaled("89", "1920x2160")},
        {"all screens named, the first one's picture still shown",
         {3200, 1200},
         1600,
         1200,
         std::nullopt},
        {"the first screen named, the picture of all still shown",
         {1600, 1200},
         3072,
         1152,
         std::nullopt},
        {"a 5K screen named, a picture of its half-size neighbour still shown",
         {5120, 2880},
         2560,
         1440,
         std::nullopt},
        {"no picture yet", {5120, 2880}, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OneToOneLine(c.screen, c.width, c.height), c.line) << c.what;
    }
}

}  // namespace
}  // namespace velmor::app
