/*
 * Runs a HostCaptureSession against a 160 x 120 Xvfb display and checks that privacy mode blacks
 * out the monitors while the capture still sees the desktop. The monitors count as black when the
 * client reads all-zero gamma ramps. Because SetUp sets and records linear ramps first, each
 * restoration can be compared with them exactly. The test covers enable and disable, a screen
 * resize while privacy is on, and stopping the capture thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "capture/host_capture_session.h"
#include "capture/privacy_overlays.h"
#include "tests/support/hang_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

class X11CapturePrivacyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOR_SKIP_UNLESS(xvfb_.Started(), "Xvfb could not be started");
        ASSERT_TRUE(client_.Connected());
        client_.SetLinearGamma();
        original_ = client_.GammaRamps();
        session_.Initialize();
        session_.StartCaptureThread();
    }
    void TearDown() override { session_.StopCaptureThread(); }

    // Paints the screen and waits (bounded) until the capture shows that colour.
    bool CaptureSees(uint32_t rgb) {
        // The whole 160 x 120 root is filled, so the sampled middle pixel shows the new colour
        // once a capture includes it.
        client_.FillRoot({0, 0, 160, 120}, rgb);
        const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            const platform::ScreenFrame frame = session_.Intake().LatestPixelBuffer();
            uint32_t pixel = 0;
            if (frame.pixels) {
                // This reads the pixel at (80, 60), which is 4 bytes per pixel into row 60.
                std::memcpy(&pixel, frame.Row(60) + 4 * 80, 4);
            }
            // The capture's pixel is expected opaque, with the colour in its low 24 bits.
            if (pixel == (0xFF000000u | rgb)) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Members are built in declaration order. The log capture is therefore in place before the
    // session exists, and session_ comes after the stream, overlays and journal it refers to.
    test::LogCapture log_;
    test::XvfbServer xvfb_{160, 120};
    test::X11TestClient client_;
    std::vector<uint16_t> original_;
    HostStreamState stream_;
    // With the display server's blanker, on the test's own server.
    hostprivacy::PrivacyOverlays privacy_;
    test::RecordingActivity activity_;
    HostCaptureSession session_{stream_, privacy_, activity_.journal};
};

TEST_F(X11CapturePrivacyTest, MonitorsGoBlackWhileTheCaptureKeepsTheDesktop) {
    ASSERT_TRUE(CaptureSees(0x204060));
    ASSERT_TRUE(privacy_.Enable());
    EXPECT_TRUE(test::AllZero(client_.GammaRamps()));
    EXPECT_TRUE(CaptureSees(0x80A0C0)) << "the capture must see the real pixels";

    privacy_.Disable();
    EXPECT_EQ(client_.GammaRamps(), original_);

    ASSERT_TRUE(privacy_.Enable());
    EXPECT_TRUE(test::AllZero(client_.GammaRamps()));
    // A monitor that changes while privacy mode is on stays black.
    ASSERT_TRUE(client_.ResizeScreen(120, 100));
    EXPECT_TRUE(log_.WaitFor("[PRIVACY] Display layout changed - rebuilding the overlay"));
    EXPECT_TRUE(test::AllZero(client_.GammaRamps()));

    // Stopping the capture while privacy is active must hand back the recorded ramps and switch
    // privacy off.
    session_.StopCaptureThread();
    EXPECT_EQ(client_.GammaRamps(), original_) << "capture stop gives the monitors back";
    EXPECT_FALSE(privacy_.Active());
}

}  // namespace
}  // namespace velmor
