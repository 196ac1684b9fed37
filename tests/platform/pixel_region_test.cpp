#include <gtest/gtest.h>

#include "platform/pixel_region.h"

namespace velmor::platform {
namespace {

TEST(PixelRegionTest, ClipsToAnAreaAndMovesWithIt) {
    PixelRegion region;
    region.Add({10, 10, 50, 30});     // straddles the clip's left edge
    region.Add({0, 0, 5, 5});         // outside the clip
    region.Add({40, 40, 40, 60});     // empty: ignored
    region.Add({120, 90, 200, 200});  // straddles the clip's bottom-right corner
    ASSERT_EQ(region.Rects().size(), 3u);

    region.IntersectWith({20, 8, 140, 100});
    region.Translate(-20, -8);
    const std::vector<PixelRect> expected{{0, 2, 30, 22}, {100, 82, 120, 92}};
    EXPECT_EQ(region.Rects(), expected);

    region.IntersectWith({500, 500, 600, 600});
    EXPECT_TRUE(region.IsEmpty());
}

}  // namespace
}  // namespace velmor::platform
