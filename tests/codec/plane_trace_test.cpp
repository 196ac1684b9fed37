/*
 * Checks that ParsePlaneTraceList turns semicolon-separated x,y pairs into tiles, skipping
 * unreadable tokens and keeping at most 32, and that PlaneTraceTiles keeps the result of its first
 * read of VELMOR_PLANE_TRACE.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/plane_trace.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

struct TraceCase {
    std::string text;
    std::vector<PlaneTraceTile> expected;
};

// A lone number, a letter, a negative or 2147483648 loses its pair, while spaces, a plus sign, a
// trailing unit, a third value and -0 still yield a tile, and duplicates stay.
TEST(PlaneTraceTest, ParsesPairsAndSkipsBadTokens) {
    const TraceCase cases[] = {
        {"3,4;10,2", {{3, 4}, {10, 2}}},
        {"5;7,x;-1,2;8,9", {{8, 9}}},
        {"0,0", {{0, 0}}},
        {";;", {}},
        {"x", {}},
        {"", {}},
        {" 7, +8px;1,2,3;4,4;4,4", {{7, 8}, {1, 2}, {4, 4}, {4, 4}}},
        {"2147483647,1;2147483648,1;1,-0", {{2147483647, 1}, {1, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParsePlaneTraceList(c.text), c.expected) << c.text;
    }
}

TEST(PlaneTraceTest, KeepsTheFirstThirtyTwoPairs) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += std::to_string(i) + "," + std::to_string(i + 1) + ";";
    }
    const auto tiles = ParsePlaneTraceList(text);
    ASSERT_EQ(tiles.size(), 32u);
    EXPECT_EQ(tiles.back(), (PlaneTraceTile{31, 32}));
}

TEST(PlaneTraceTest, ReadsTheEnvironmentOnce) {
    test::ScopedEnv first("VELMOR_PLANE_TRACE", "1,2");
    const auto& tiles = PlaneTraceTiles();
    EXPECT_EQ(tiles, (std::vector<PlaneTraceTile>{{1, 2}}));
    // Changing the variable afterwards changes neither the address nor the contents.
    test::ScopedEnv later("VELMOR_PLANE_TRACE", "3,3");
    EXPECT_EQ(&PlaneTraceTiles(), &tiles);
    EXPECT_EQ(PlaneTraceTiles(), (std::vector<PlaneTraceTile>{{1, 2}}));
}

}  // namespace
}  // namespace velmor
