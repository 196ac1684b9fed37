/*
 * Checks the text formatting helpers and rectangle geometry against tables of inputs and expected
 * results.
 */
#include <gtest/gtest.h>

#include "app/ui/geometry.h"
#include "app/ui/text_format.h"
#include "app/ui/window_chrome.h"

namespace velmor::ui {
namespace {

TEST(TextFormatTest, OnlyNineDigitIdsAreGrouped) {
    // Only exactly nine digits are split into threes; a sign, a letter, a space or any other
    // length leaves the text as given.
    const std::pair<std::string, std::string> cases[] = {
        {"123456789", "123 456 789"}, {"000000000", "000 000 000"},
        {"12345678", "12345678"},     {"1234567890", "1234567890"},
        {"12345678a", "12345678a"},   {"123 45678", "123 45678"},
        {"-23456789", "-23456789"},   {"", ""},
    };
    for (const auto& [id, shown] : cases) {
        EXPECT_EQ(GroupId(id), shown) << id;
    }
}

TEST(TextFormatTest, DurationsDropSecondsOnceTheyReachAMinute) {
    // Under a minute shows seconds, under an hour whole minutes (3599 gives 59 min), and beyond
    // that hours with two-digit minutes: 3725 is 1 h 2 min 5 s, shown as 1 h 02. Zero gives an
    // empty string.
    const std::pair<uint32_t, std::string> cases[] = {
        {0, ""},          {1, "1 s"},       {59, "59 s"},
        {60, "1 min"},    {3599, "59 min"}, {3600, "1 h 00"},
        {3725, "1 h 02"}, {7322, "2 h 02"}, {360000, "100 h 00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
    }
}

TEST(GeometryTest, RectsIncludeTheirTopLeftEdgesOnly) {
    // Fields run left, top, right, bottom, and points on the right or bottom edge fall outside.
    const Rect r{10, 20, 30, 40};
    EXPECT_TRUE(PtInRect(r, {10, 20}));
    EXPECT_TRUE(PtInRect(r, {29.9, 39.9}));
    EXPECT_FALSE(PtInRect(r, {30, 25}));
    EXPECT_FALSE(PtInRect(r, {15, 40}));
    EXPECT_FALSE(PtInRect(r, {9.9, 25}));
    // A rect is empty when its width or height is zero or negative.
    EXPECT_TRUE((Rect{5, 5, 5, 10}.Empty()));
    EXPECT_TRUE((Rect{5, 10, 6, 9}.Empty()));
    EXPECT_FALSE(r.Empty());
    // For a 1080-wide window the button spans 1008 to 1064, which is 56 wide and ends 16 short of
    // the right edge, and rows 10 to 36.
    const Rect theme = ThemeButtonRect(1080);
    EXPECT_EQ(theme.left, 1008);
    EXPECT_EQ(theme.right, 1064);
    EXPECT_EQ(theme.top, 10);
    EXPECT_EQ(theme.bottom, 36);
}

}  // namespace
}  // namespace velmor::ui
