#include <gtest/gtest.h>

#include "foundation/text.h"

namespace velmor {
namespace {

TEST(WideToUtf8Test, EncodesEachCodePointLength) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"abc", "abc"},
        {L"\u00e9", "\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {L"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        // surrogates and values past the last code point cannot be encoded
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    }
}

TEST(StripControlCharactersTest, DropsOnlyControlCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Alice", "Alice"},
        {"Al\nice\r\t\x1b[31m", "Alice[31m"},
        {std::string("A\0B", 3), "AB"},
        {"del\x7f", "del"},
        {"c1\xc2\x85\xc2\x9f end", "c1 end"},
        {"Zo\xc3\xab \xc2\xa0\xe2\x82\xac", "Zo\xc3\xab \xc2\xa0\xe2\x82\xac"},
        {"cut\xc2", "cut\xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StripControlCharacters(c.in), c.out) << c.in;
    }
}

}  // namespace
// A peer's name goes into log lines that are read as UTF-8: every byte that starts no
// well-formed sequence becomes U+FFFD, and what is valid stays byte for byte.
TEST(LoggableTextTest, ReplacesBytesThatAreNotUtf8AndDropsControls) {
    const std::string replacement = "\xef\xbf\xbd";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"Lat\xe9n1", "Lat" + replacement + "n1"},
        {"cut\xc3", "cut" + replacement},
        {"\xff\xfe", replacement + replacement},
        {"overlong \xc0\xaf", "overlong " + replacement + replacement},
        {"surrogate \xed\xa0\x80", "surrogate " + replacement + replacement + replacement},
        {"too big \xf4\x90\x80\x80",
         "too big " + replacement + replacement + replacement + replacement},
        {"line\nbreak\xc2\x85", "linebreak"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoggableText(c.in), c.out) << c.in;
    }
}

}  // namespace velmor
