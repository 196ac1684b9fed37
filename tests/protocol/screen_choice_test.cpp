#include "protocol/screen_choice.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(ScreenChoiceTest, ActionNumbersNameEachScreenOnce) {
    const struct {
        int32_t screen;
        uint64_t action;
    } cases[] = {{0, 10}, {1, 11}, {kAllScreens, 12}, {2, 13}, {3, 14}, {15, 26}};
    for (const auto& c : cases) {
        EXPECT_EQ(ActionOfScreen(c.screen), c.action) << c.screen;
        EXPECT_EQ(ScreenOfAction(c.action), c.screen) << c.action;
    }
    // The other actions, and screens past the last a host may have, choose nothing.
    for (const uint64_t other : {0, 1, 5, 7, 9, 27, 1000}) {
        EXPECT_EQ(ScreenOfAction(other), std::nullopt) << other;
    }
}

TEST(ScreenChoiceTest, TheScreensNoticeCarriesCountAndShownScreen) {
    for (const HostScreens screens :
         {HostScreens{1, 0}, HostScreens{2, 1}, HostScreens{3, -1}, HostScreens{16, 15}}) {
        EXPECT_EQ(DecodeHostScreens(EncodeHostScreens(screens)), screens)
            << screens.count << " " << screens.shown;
    }
    // What a peer may send: too many screens, a shown screen it does not have.
    EXPECT_EQ(DecodeHostScreens(0xFFFF'FFFF), (HostScreens{16, 0}));
    EXPECT_EQ(DecodeHostScreens((5u << 16) | 2u), (HostScreens{2, 0}));
    EXPECT_EQ(DecodeHostScreens(0), (HostScreens{0, kAllScreens}));
}

// A side too long for the notice goes as unknown (0), never cut to a wrong size.
TEST(ScreenChoiceTest, TheScreenSizeNoticeCarriesBothSidesOrSaysOneIsUnknown) {
    const struct {
        HostScreenSize sent, read;
    } cases[] = {
        {{5120, 2880}, {5120, 2880}},
        {{65535, 1}, {65535, 1}},
        {{65536, 2880}, {0, 2880}},
        {{7680, 70000}, {7680, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeHostScreenSize(EncodeHostScreenSize(c.sent)), c.read)
            << c.sent.width << "x" << c.sent.height;
    }
}

}  // namespace
}  // namespace velmor
