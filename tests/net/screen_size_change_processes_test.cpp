#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/net/picture_probes.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmor {
namespace {

using test::Probe;

constexpr const char* kScreenChangePassword = "screen-change-test-password";
// The screen's size first and last, and the smaller one it goes through.
constexpr int kGrownWidth = 1280;
constexpr int kGrownHeight = 720;
constexpr int kShrunkWidth = 1024;
constexpr int kShrunkHeight = 576;
// Drawn a row of tiles at a time, as a picture viewer draws a large picture.
constexpr int kTileRowHeight = 32;

// A photo-like grain over a grey, different in every pixel: no tile codes small, and
// no video picture of it is exact.
std::vector<uint32_t> GrainyPicture(int width, int height, uint32_t seed) {
    std::vector<uint32_t> pixels(size_t(width) * height);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t& pixel : pixels) {
        state = state * 1664525u + 1013904223u;
        pixel = (0x50u + (state >> 27)) << 16 | (0x60u + ((state >> 19) & 31)) << 8 |
                (0x58u + ((state >> 11) & 31));
    }
    return pixels;
}

// The root window as the X server holds it, BGRA.
std::vector<uint8_t> RootPixels(test::X11TestClient& screen, int width, int height) {
    std::vector<uint8_t> shown(size_t(width) * height * 4);
    if (XImage* image = XGetImage(screen.Get(), DefaultRootWindow(screen.Get()), 0, 0, width,
                                  height, AllPlanes, ZPixmap)) {
        for (int y = 0; y < height && image->bits_per_pixel == 32; ++y) {
            std::memcpy(shown.data() + size_t(y) * width * 4,
                        image->data + size_t(y) * image->bytes_per_line, size_t(width) * 4);
        }
        XDestroyImage(image);
    }
    return shown;
}

// A real host on an X screen and a viewer, each in a process of its own. With the host's
// video encoder held back, as one slow to restart is, the screen shrinks and grows back
// while a grainy picture comes up on it, so the tile frames of the picture reach the
// viewer before the new video stream's configuration; then the encoder goes on. Once the
// viewer took the new stream's video, a block is drawn over the picture: the picture
// with it must end exact, every tile sent exact before the configuration included.
TEST(ScreenSizeChangeProcessesTest, TilesSentBeforeTheNewVideoStreamStayExact) {
    test::TempHome home;
    test::XvfbServer xvfb(kGrownWidth, kGrownHeight);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not start a 1280 x 720 screen");
    // Its connection keeps the sizes it sets.
    test::X11TestClient screen;
    ASSERT_TRUE(screen.Connected());
    std::vector<uint32_t> picture = GrainyPicture(kGrownWidth, kGrownHeight, 1);
    screen.PutOnRoot(picture, kGrownWidth, kGrownHeight, 0, kTileRowHeight);

    Probe host;
    Probe viewer;
    ASSERT_NO_FATAL_FAILURE(test::StartPictureProbes(host, viewer, kScreenChangePassword));

    const std::string expectedPath = (home.Path() / "expected.bgra").string();
    int expected = 0;
    // The viewer must end on the screen as it is now.
    const auto expectScreen = [&](int width, int height, const std::string& when) {
        const auto outcome = test::WaitUntilShownExactly(viewer, RootPixels(screen, width, height),
                                                         width, height, expectedPath, ++expected);
        ASSERT_TRUE(outcome) << when << ": the viewer never showed the screen exactly";
        ASSERT_FALSE(outcome->starts_with("ended ")) << when << ": " << *outcome;
    };
    const auto askHost = [&](const std::string& command, const std::string& answer) {
        const size_t from = host.LineCount();
        host.Say(command);
        ASSERT_TRUE(host.WaitForPrefix(from, answer, test::kHangLimit))
            << "the host never answered \"" << command << "\"";
    };
    ASSERT_NO_FATAL_FAILURE(expectScreen(kGrownWidth, kGrownHeight, "at the start"));

    ASSERT_NO_FATAL_FAILURE(askHost("hold video", "held"));
    ASSERT_TRUE(screen.ResizeScreen(kShrunkWidth, kShrunkHeight));
    picture = GrainyPicture(kShrunkWidth, kShrunkHeight, 2);
    screen.PutOnRoot(picture, kShrunkWidth, kShrunkHeight, 0, kTileRowHeight);
    ASSERT_NO_FATAL_FAILURE(expectScreen(kShrunkWidth, kShrunkHeight, "on the smaller screen"));
    ASSERT_TRUE(screen.ResizeScreen(kGrownWidth, kGrownHeight));
    picture = GrainyPicture(kGrownWidth, kGrownHeight, 3);
    screen.PutOnRoot(picture, kGrownWidth, kGrownHeight, 0, kTileRowHeight);
    ASSERT_NO_FATAL_FAILURE(expectScreen(kGrownWidth, kGrownHeight, "on the screen grown back"));

    ASSERT_NO_FATAL_FAILURE(askHost("release video", "released"));
    // Only a picture the viewer shows after it took the new stream's video can have it.
    screen.FillRoot(
        {kGrownWidth / 2, kGrownHeight / 2, kGrownWidth / 2 + 64, kGrownHeight / 2 + 64}, 0xD04020);
    ASSERT_NO_FATAL_FAILURE(expectScreen(kGrownWidth, kGrownHeight, "after the video came back"));

    EXPECT_FALSE(host.WaitForPrefix(0, "closed", std::chrono::milliseconds(0)))
        << "the host ended the session";
    viewer.Say("quit");
    EXPECT_TRUE(viewer.WaitForPrefix(0, "ended ", test::kHangLimit));
    host.Say("quit");
}

}  // namespace
}  // namespace velmor
