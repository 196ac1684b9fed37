#include <gtest/gtest.h>

#include "platform/display_geometry.h"

namespace velmor::platform {
namespace {

// The primary monitor listed first stands right of a second one and above a third of
// another size, so a bounding box differs from every monitor and from the screen.
TEST(CapturedAreaTest, TheChoiceNamesAMonitorOrTheirBoundingBox) {
    const DisplayLayout layout{{{640, 0, 1280, 1024}, {0, 200, 640, 480}, {640, 1024, 800, 600}},
                               {0, 0, 2000, 1700}};
    const struct {
        int32_t choice;
        DisplayGeometry area;
        int32_t effective;
    } cases[] = {
        {0, {640, 0, 1280, 1024}, 0},  {1, {0, 200, 640, 480}, 1},
        {2, {640, 1024, 800, 600}, 2}, {kAllMonitors, {0, 0, 1920, 1624}, kAllMonitors},
        {3, {640, 0, 1280, 1024}, 0},  // a monitor that is gone: the primary
        {-7, {640, 0, 1280, 1024}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CapturedArea(layout, c.choice), c.area) << c.choice;
        EXPECT_EQ(EffectiveMonitorChoice(layout, c.choice), c.effective) << c.choice;
    }
    // A server that lists no monitor: the whole screen, whatever was chosen.
    const DisplayLayout bare{{}, {0, 0, 1024, 768}};
    for (const int32_t choice : {0, 1, kAllMonitors}) {
        EXPECT_EQ(CapturedArea(bare, choice), (DisplayGeometry{0, 0, 1024, 768})) << choice;
    }
}

}  // namespace
}  // namespace velmor::platform
