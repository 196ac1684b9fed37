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
}  // namespace velmor
