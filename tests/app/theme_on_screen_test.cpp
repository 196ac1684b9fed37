#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/user_settings.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_screen_pixels.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

constexpr int kThemeScreenWidth = 1280;
constexpr int kThemeScreenHeight = 800;

struct Rgb {
    uint8_t r, g, b;
};

// How many screen pixels show one of the colours.
size_t PixelsOf(const std::vector<uint8_t>& bgra, const std::vector<Rgb>& colours) {
    size_t count = 0;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
        for (const Rgb& c : colours) {
            if (bgra[i] == c.b && bgra[i + 1] == c.g && bgra[i + 2] == c.r) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Starts the application with the saved theme `mode` and waits until most of its
// 1080 x 720 window shows the colours; returns how many pixels did.
size_t WindowPixelsInColours(int mode, const std::vector<Rgb>& colours) {
    test::TempHome home;
    if (!platform::StoredUserSettings().SetInt("UiTheme", mode)) {
        return 0;
    }
    test::ChildProcess app;
    if (!app.Start({velmor::test::InBuildTree(VELMOR_APP_BINARY)})) {
        return 0;
    }
    size_t seen = 0;
    test::WaitUntil(
        [&] {
            seen = PixelsOf(test::ReadScreenPixels(kThemeScreenWidth, kThemeScreenHeight), colours);
            return seen >= 300000;
        },
        test::kHangLimit, 200ms);
    app.Stop();
    return seen;
}

TEST(ThemeOnScreenTest, TheWindowComesUpInTheSavedTheme) {
    test::XvfbServer xvfb(kThemeScreenWidth, kThemeScreenHeight);
    ASSERT_TRUE(xvfb.Started());
    // The dashboard around its cards and its menu column: navy in the dark theme;
    // off-white beside a pale green-grey column in the light one.
    EXPECT_GE(WindowPixelsInColours(1, {{8, 18, 32}}), 300000u);
    EXPECT_GE(WindowPixelsInColours(0, {{246, 248, 244}, {238, 242, 236}}), 300000u);
}

}  // namespace
}  // namespace velmor::app
