#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/user_defaults.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11_screen_pixels.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// How many screen pixels show the colour (r, g, b).
size_t PixelsOf(const std::vector<uint8_t>& bgra, uint8_t r, uint8_t g, uint8_t b) {
    size_t count = 0;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
        count += bgra[i] == b && bgra[i + 1] == g && bgra[i + 2] == r;
    }
    return count;
}

// Starts the application with the saved theme `mode` and waits until most of its
// 900 x 600 window shows the colour (r, g, b); returns how many pixels did.
size_t WindowPixelsInColour(int mode, uint8_t r, uint8_t g, uint8_t b) {
    test::TempHome home;
    if (!platform::StandardUserDefaults().SetInt("UiTheme", mode)) {
        return 0;
    }
    test::ChildProcess app;
    if (!app.Start({VELMOR_APP_BINARY})) {
        return 0;
    }
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && seen < 300000) {
        std::this_thread::sleep_for(200ms);
        seen = PixelsOf(test::ReadScreenPixels(kScreenWidth, kScreenHeight), r, g, b);
    }
    app.Stop();
    return seen;
}

TEST(ThemeOnScreenTest, TheWindowComesUpInTheSavedTheme) {
    test::XvfbServer xvfb(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(xvfb.Started());
    // The window and its activity pane: navy in the dark theme; off-white around a
    // pale green-grey field in the light one.
    EXPECT_GE(WindowPixelsInColour(1, 8, 18, 32), 300000u);
    EXPECT_GE(WindowPixelsInColour(0, 238, 242, 236), 300000u);
}

}  // namespace
}  // namespace velmor::app
