#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/net/picture_probes.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_screen_pixels.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using test::Probe;

constexpr const char* kScaledStillPassword = "scaled-still-picture-test-password";
constexpr int kScaledScreenWidth = 5120;
constexpr int kScaledScreenHeight = 2880;
// The host captures a screen this large scaled down to the capture's largest size.
constexpr int kScaledCapturedWidth = 3072;
constexpr int kScaledCapturedHeight = 1728;

// A smooth gradient over the whole screen, different in every tile of the captured picture
// and from the last picture in every tile: no lossy coding of it is exact, and every tile
// of it changes at once. `mirrored` mirrors it, for a second picture that changes every tile
// again.
std::vector<uint32_t> Gradient(bool mirrored) {
    std::vector<uint32_t> pixels(size_t(kScaledScreenWidth) * kScaledScreenHeight);
    for (int y = 0; y < kScaledScreenHeight; ++y) {
        for (int x = 0; x < kScaledScreenWidth; ++x) {
            const int across = mirrored ? kScaledScreenWidth - 1 - x : x;
            const auto r = uint32_t(across * 255 / (kScaledScreenWidth - 1));
            const auto g = uint32_t(y * 255 / (kScaledScreenHeight - 1));
            const auto b =
                uint32_t((across + y) * 255 / (kScaledScreenWidth + kScaledScreenHeight - 2));
            pixels[size_t(y) * kScaledScreenWidth + x] = r << 16 | g << 8 | b;
        }
    }
    return pixels;
}

// What the host's viewers must end on: the screen as the X server holds it, scaled the
// way the host scales it.
std::vector<uint8_t> ScaledScreen() {
    const std::vector<uint8_t> shown =
        test::ReadScreenPixels(kScaledScreenWidth, kScaledScreenHeight);
    std::vector<uint8_t> scaled(size_t(kScaledCapturedWidth) * kScaledCapturedHeight * 4);
    if (shown.empty())
        return {};
    libyuv::ARGBScale(shown.data(), kScaledScreenWidth * 4, kScaledScreenWidth, kScaledScreenHeight,
                      scaled.data(), kScaledCapturedWidth * 4, kScaledCapturedWidth,
                      kScaledCapturedHeight, libyuv::kFilterBox);
    return scaled;
}

// A real host on a 5120 x 2880 X screen, which it captures scaled down, and a viewer, each
// in a process of its own. A smooth gradient fills the screen when the viewer comes, and
// its mirror image replaces it once the viewer shows it: every tile of the captured
// picture changes at once, more than one frame holds, the host first sends near but not
// exact codings of it (the half-size key picture, then residuals within a level or two),
// and the screen then stays still. The viewer must end on each picture exactly, every
// tile of it.
TEST(ScaledStillPictureProcessesTest, AWholeScreenGradientEndsExactOnTheViewer) {
    test::TempHome home;
    test::XvfbServer xvfb(kScaledScreenWidth, kScaledScreenHeight);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not start a 5120 x 2880 screen");
    test::X11TestClient screen;
    ASSERT_TRUE(screen.Connected());
    std::vector<uint32_t> picture = Gradient(false);
    screen.PutOnRoot(picture, kScaledScreenWidth, kScaledScreenHeight);

    Probe host;
    Probe viewer;
    ASSERT_NO_FATAL_FAILURE(test::StartPictureProbes(host, viewer, kScaledStillPassword));

    const std::string expectedPath = (home.Path() / "expected.bgra").string();
    int expected = 0;
    for (const bool mirrored : {false, true}) {
        const std::string which = mirrored ? "the mirrored gradient" : "the gradient";
        if (mirrored) {
            picture = Gradient(true);
            screen.PutOnRoot(picture, kScaledScreenWidth, kScaledScreenHeight);
        }
        const std::vector<uint8_t> pixels = ScaledScreen();
        ASSERT_FALSE(pixels.empty()) << "the test could not read the screen back";
        const auto outcome = test::WaitUntilShownExactly(
            viewer, pixels, kScaledCapturedWidth, kScaledCapturedHeight, expectedPath, ++expected);
        ASSERT_TRUE(outcome) << which << " never became exact on the viewer";
        ASSERT_FALSE(outcome->starts_with("ended ")) << which << ": " << *outcome;
    }

    EXPECT_FALSE(host.WaitForPrefix(0, "closed", std::chrono::milliseconds(0)))
        << "the host ended the session";
    viewer.Say("quit");
    EXPECT_TRUE(viewer.WaitForPrefix(0, "ended ", test::kHangLimit));
    host.Say("quit");
}

}  // namespace
}  // namespace velmor
