/*
 * Tests the X11 cursor source and display blanker against a private 320 by 240 Xvfb server. A
 * separate test client moves the pointer, shows windows with standard cursor shapes, resizes the
 * screen and reads the gamma ramps. Each test builds its own source or blanker once the fixture
 * has started the server and connected the client, then compares what the code reports with what
 * the client set. Changes that reach the code only as server events are polled for, up to the
 * shared hang limit, rather than expected at once.
 */
#include <gtest/gtest.h>

#include <X11/cursorfont.h>

#include <chrono>
#include <thread>

#include "platform/cursor_source.h"
#include "platform/display_blanker.h"
#include "tests/support/hang_limit.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace velmor::platform {
namespace {

class X11PointerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOR_SKIP_UNLESS(xvfb_.Started(), "Xvfb could not be started");
        ASSERT_TRUE(client_.Connected());
    }

    // Declared before the client, so the server is constructed before the client and destroyed
    // after it.
    test::XvfbServer xvfb_{320, 240};
    test::X11TestClient client_;
};

TEST_F(X11PointerTest, ReadsThePointerPositionOnTheMainDisplay) {
    auto source = CreateCursorSource();
    ASSERT_TRUE(source);
    // Two corners and a middle point: 319,239 is the last pixel of the 320 by 240 screen, and the
    // captured rectangle stays the whole screen at each position.
    for (const auto& [x, y] : {std::pair{0, 0}, {150, 90}, {319, 239}}) {
        client_.WarpPointer(x, y);
        auto location = (*source)->Location();
        ASSERT_TRUE(location);
        EXPECT_EQ(location->x, x);
        EXPECT_EQ(location->y, y);
        EXPECT_EQ(location->captured, (DisplayGeometry{0, 0, 320, 240}));
    }
}

TEST_F(X11PointerTest, ReadsTheShapeOfTheWindowUnderThePointer) {
    auto source = CreateCursorSource();
    ASSERT_TRUE(source);
    client_.ShowWindowWithCursor({0, 0, 320, 240}, XC_crosshair);
    client_.WarpPointer(100, 100);
    auto crosshair = (*source)->CurrentImage();
    ASSERT_TRUE(crosshair);
    ASSERT_GT(crosshair->width, 0);
    ASSERT_GT(crosshair->height, 0);
    // Four bytes per pixel with no row padding, so a 16 by 16 image must hold exactly 16 × 16 × 4
    // = 1024 bytes.
    ASSERT_EQ(crosshair->pixels.size(), std::size_t{crosshair->width} * crosshair->height * 4);
    EXPECT_LT(crosshair->hotX, crosshair->width);
    EXPECT_LT(crosshair->hotY, crosshair->height);
    bool anyOpaque = false;
    // Steps one pixel at a time; bytes 0 to 2 are colour and byte 3 is alpha.
    for (std::size_t i = 0; i < crosshair->pixels.size(); i += 4) {
        const uint8_t alpha = crosshair->pixels[i + 3];
        anyOpaque = anyOpaque || alpha == 0xFF;
        // Premultiplied: no colour can exceed its alpha.
        EXPECT_LE(crosshair->pixels[i], alpha);
        EXPECT_LE(crosshair->pixels[i + 1], alpha);
        EXPECT_LE(crosshair->pixels[i + 2], alpha);
    }
    // A fully transparent image would pass every premultiplication check, so at least one opaque
    // pixel is required.
    EXPECT_TRUE(anyOpaque);

    client_.ShowWindowWithCursor({0, 0, 320, 240}, XC_hand2);
    client_.WarpPointer(101, 101);
    auto hand = (*source)->CurrentImage();
    ASSERT_TRUE(hand);
    // A different cursor shape must give different pixels, which shows the image is read from the
    // window under the pointer.
    EXPECT_NE(hand->pixels, crosshair->pixels);
}

// The image is read again only once the server reported another, and the rectangle the
// position is measured on follows the monitors; both arrive as events, so each check
// waits a bounded time for its event.
TEST_F(X11PointerTest, FollowsReportedImageAndScreenChanges) {
    auto source = CreateCursorSource();
    ASSERT_TRUE(source);
    // Polls every 2 ms until check holds or the hang limit passes, then calls check once more, so
    // a change that lands right at the deadline still counts.
    auto eventually = [](auto check) {
        const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
        while (!check() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return check();
    };
    // Nothing has been read yet, so a change is reported; reading an image clears it, and a plain
    // pointer move must not set it again.
    EXPECT_TRUE((*source)->ImageMayHaveChanged()) << "nothing read yet";
    ASSERT_TRUE((*source)->CurrentImage());
    EXPECT_FALSE((*source)->ImageMayHaveChanged());
    client_.WarpPointer(10, 10);
    ASSERT_TRUE((*source)->Location());
    EXPECT_FALSE((*source)->ImageMayHaveChanged()) << "a move shows the same image";
    client_.ShowWindowWithCursor({0, 0, 320, 240}, XC_hand2);
    client_.WarpPointer(100, 100);
    // The new window's cursor reaches the source only as an event, so the flag is polled for
    // rather than checked once.
    EXPECT_TRUE(eventually([&] { return (*source)->ImageMayHaveChanged(); }));
    ASSERT_TRUE((*source)->CurrentImage());
    EXPECT_FALSE((*source)->ImageMayHaveChanged());

    // The screen size also arrives as an event; Location is polled until its rectangle shows the
    // new 200 by 160 size.
    ASSERT_TRUE(client_.ResizeScreen(200, 160));
    client_.WarpPointer(50, 60);
    EXPECT_TRUE(eventually([&] {
        auto location = (*source)->Location();
        return location && location->captured == DisplayGeometry{0, 0, 200, 160};
    }));
}

TEST_F(X11PointerTest, BlankerBlacksTheRampsOutAndRestoresThem) {
    // Linear ramps make the original values non-zero, so they can be told apart from the all-zero
    // blanked state.
    client_.SetLinearGamma();
    const std::vector<uint16_t> original = client_.GammaRamps();
    ASSERT_FALSE(original.empty());
    ASSERT_FALSE(test::AllZero(original));

    auto blanker = CreateDisplayBlanker();
    ASSERT_TRUE(blanker->Blank());
    EXPECT_TRUE(test::AllZero(client_.GammaRamps()));
    // A second Blank must not record the zeroed ramps as the originals: the Restore that follows
    // still brings back the linear ramps, and a second Restore changes nothing.
    ASSERT_TRUE(blanker->Blank()) << "blanking twice is harmless";
    blanker->Restore();
    EXPECT_EQ(client_.GammaRamps(), original);
    blanker->Restore();
    EXPECT_EQ(client_.GammaRamps(), original);

    ASSERT_TRUE(blanker->Blank());
    // Refresh reports false while the monitors are unchanged and true after the resize, and the
    // ramps stay zero after it.
    EXPECT_FALSE(blanker->Refresh()) << "the monitors did not change";
    ASSERT_TRUE(client_.ResizeScreen(200, 160));
    EXPECT_TRUE(blanker->Refresh());
    EXPECT_TRUE(test::AllZero(client_.GammaRamps()));
    // Destroying a blanker that is still blanked restores the ramps with no explicit Restore.
    blanker.reset();
    EXPECT_EQ(client_.GammaRamps(), original) << "a blanker going away gives the picture back";
}

}  // namespace
}  // namespace velmor::platform
