/*
 * Tests a capture session that reads an in-memory screen, with a manual clock and a log capture so
 * each test can check both the session's state and the lines it logs. The fixture builds the
 * session over shared pieces: the screen, privacy overlays blanking in-memory monitors, stream
 * state and an activity journal. The session gets a factory that wraps the same screen in a fresh
 * source each time. Tests call Initialize before StartCaptureThread, show pictures and wait until
 * each is handled, then stop. The last test checks that starts, stops, privacy toggles and
 * destruction can race.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "capture/host_capture_session.h"
#include "capture/privacy_overlays.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/screen_source_memory.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"

namespace velmor {
namespace {

using platform::MakeSolidFrame;
using platform::MemoryScreen;
using platform::MemoryScreenSource;

// Reads the first pixel in host byte order, or 0 when the frame holds no pixels; the stop test
// relies on that 0 to see that the latest buffer was freed.
uint32_t FirstPixel(const platform::ScreenFrame& frame) {
    uint32_t pixel = 0;
    if (frame.pixels) {
        std::memcpy(&pixel, frame.Data(), 4);
    }
    return pixel;
}

// Members are built in declaration order, so the clock override is in place and the screen,
// privacy, stream state and journal exist before the session that refers to them is made last.
// TearDown ends the session before the rest are destroyed.
class HostCaptureSessionTest : public ::testing::Test {
  protected:
    void TearDown() override { session_.reset(); }
    HostCaptureSession& Session() { return *session_; }
    // Counts the pictures the capture loop has handed to the intake since the last start; a stop
    // sets it back to 0.
    uint64_t Deposits() { return session_->Intake().DepositCount(); }
    // The capture loop re-deposits the last picture while a tile keyframe is owed;
    // tests that count deposits act as if the tile encoder had delivered one.
    void SettleTileKeyframe() { session_->TileKeyframes().NoteTileKeyframeSent(); }
    uint32_t LatestFirstPixel() { return FirstPixel(session_->Intake().LatestPixelBuffer()); }

    // The capture loop repeats the last picture when real time passes without a new
    // one; a still clock keeps a slow machine from adding deposits the test counts.
    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_{clock_};
    std::shared_ptr<MemoryScreen> screen_ = std::make_shared<MemoryScreen>();
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    hostprivacy::PrivacyOverlays privacy_{
        std::make_unique<platform::MemoryDisplayBlanker>(monitors_)};
    test::LogCapture log_;
    HostStreamState stream_;
    test::RecordingActivity activity_;
    std::unique_ptr<HostCaptureSession> session_ = std::make_unique<HostCaptureSession>(
        stream_, privacy_, activity_.journal,
        [screen = screen_] { return std::make_unique<MemoryScreenSource>(screen); });
};

// The expected tile counts match 32-pixel tiles rounded up: 1366/32 = 42.7 gives 43 columns and
// 768/32 = 24 rows, while the zero-size display falls back to 1920x1080, giving 60 x 34. The
// captured origin copies the display's x and y even when its size is zero.
TEST_F(HostCaptureSessionTest, InitializeTakesTheMainDisplaysSize) {
    const struct {
        platform::DisplayGeometry display;
        uint32_t width, height, columns, rows;
    } cases[] = {
        {{100, 50, 1366, 768}, 1366, 768, 43, 24},
        {{0, 0, 0, 0}, 1920, 1080, 60, 34},  // a display without a size
    };
    for (const auto& c : cases) {
        screen_->SetMainDisplay(c.display);
        Session().Initialize();
        const CaptureGeometry geometry = Session().Geometry();
        EXPECT_EQ(geometry.width, c.width);
        EXPECT_EQ(geometry.height, c.height);
        // Four bytes per pixel: 1366 * 768 * 4 = 4,196,352.
        EXPECT_EQ(geometry.frameBytes, c.width * c.height * 4);
        EXPECT_EQ(geometry.tileColumns, c.columns);
        EXPECT_EQ(geometry.tileRows, c.rows);
        EXPECT_EQ(Session().CapturedOrigin().x, c.display.x);
        EXPECT_EQ(Session().CapturedOrigin().y, c.display.y);
        // A fresh initialization always leaves a tile keyframe owed, so viewers start from a full
        // picture.
        EXPECT_TRUE(Session().TileKeyframes().Owed());
        EXPECT_TRUE(Session().HasVideoEncoder());
        HostCaptureSession::VideoStreamConfig config;
        ASSERT_TRUE(Session().ReadVideoStreamConfig(config));
        EXPECT_EQ(config.width, c.width);
        EXPECT_EQ(config.height, c.height);
        EXPECT_TRUE(log_.WaitFor("[CAPTURE] H.264 software encoder ready (libx264, " +
                                 std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " @ 60 fps, 3000 kbps)"));
        EXPECT_TRUE(log_.WaitFor("[CAPTURE] HostCaptureSession initialized for X11 display (" +
                                 std::to_string(c.width) + "x" + std::to_string(c.height) + ")"));
    }
}

// Settling the owed tile keyframe first stops the loop from re-depositing the last picture, so the
// count of 3 matches the three pictures shown.
TEST_F(HostCaptureSessionTest, FramesArriveUntilStopAndNeverAfter) {
    Session().Initialize();
    Session().StartCaptureThread();
    // StartCount staying at 1 shows that the second call opened no second stream.
    Session().StartCaptureThread();  // already running: nothing happens
    SettleTileKeyframe();
    EXPECT_EQ(screen_->StartCount(), 1);
    EXPECT_TRUE(
        log_.WaitFor("[CAPTURE] X11 capture active: points=640x480 pixels=640x480 "
                     "scale=1.00x1.00"));
    EXPECT_TRUE(log_.WaitFor("[CURSOR] X11 cursor channel started"));

    // Waiting until each picture is handled keeps the three deposits apart, so the latest buffer
    // holds the last colour.
    for (uint32_t colour : {0xFF102030u, 0xFF405060u, 0xFF708090u}) {
        ASSERT_TRUE(screen_->Show(MakeSolidFrame(640, 480, colour)));
        screen_->WaitUntilHandled();
    }
    EXPECT_EQ(Deposits(), 3u);
    EXPECT_EQ(LatestFirstPixel(), 0xFF708090u);
    EXPECT_TRUE(log_.WaitFor("[CAPTURE-DIMENSIONS] configured=640x480 actualBuffer=640x480"));
    {
        // AnyReady is read under the frame lock, the same lock the stop takes before it frees the
        // slots.
        const auto lock = Session().LockFrame();
        EXPECT_TRUE(Session().Intake().AnyReady()) << "no encode thread claims them here";
    }

    // Stopping ends the stream and the cursor channel and frees the buffers. Show then returns
    // false, the latest buffer reads as 0, the deposit count is back to 0 and Running is false.
    Session().StopCaptureThread();
    EXPECT_TRUE(
        log_.WaitFor("[CAPTURE] Stopping: 3 frames captured, 0 non-Complete samples "
                     "skipped"));
    EXPECT_TRUE(log_.WaitFor("[CURSOR] X11 cursor channel stopped."));
    EXPECT_FALSE(screen_->Streaming());
    EXPECT_FALSE(screen_->Show(MakeSolidFrame(640, 480, 0xFFFFFFFF)));
    EXPECT_EQ(LatestFirstPixel(), 0u);
    EXPECT_FALSE(Session().Intake().LastPicture().pixels) << "nothing left to re-deposit";
    EXPECT_EQ(Deposits(), 0u);
    EXPECT_FALSE(Session().Running());
    {
        const auto lock = Session().LockFrame();
        EXPECT_FALSE(Session().Intake().AnyReady()) << "the stop frees the slots";
    }

    // A later first viewer starts the same session again.
    Session().Initialize();
    // Starting again opens the stream a second time, and deposits are counted from zero.
    Session().StartCaptureThread();
    SettleTileKeyframe();
    EXPECT_EQ(screen_->StartCount(), 2);
    ASSERT_TRUE(screen_->Show(MakeSolidFrame(640, 480, 0xFF0000FF)));
    screen_->WaitUntilHandled();
    EXPECT_EQ(Deposits(), 1u);
}

// The session was set up at 640x480; an 800x600 picture rebuilds the geometry to its size, and
// 800/32 = 25 tile columns.
TEST_F(HostCaptureSessionTest, FollowsAPictureOfANewSize) {
    Session().Initialize();
    Session().StartCaptureThread();
    ASSERT_TRUE(screen_->Show(MakeSolidFrame(800, 600, 0xFF112233)));
    screen_->WaitUntilHandled();
    const CaptureGeometry geometry = Session().Geometry();
    EXPECT_EQ(geometry.width, 800u);
    EXPECT_EQ(geometry.height, 600u);
    EXPECT_EQ(geometry.tileColumns, 25u);
    EXPECT_TRUE(
        log_.WaitFor("[CAPTURE] Display pixel size changed 640x480 -> 800x600; "
                     "rebuilding capture and encoder state."));
}

// Privacy is attached to a session that never started. Stopping still turns privacy off, unblanks
// the monitors and detaches the capture, so Enable then fails, but no "Stopping:" line is logged.
TEST_F(HostCaptureSessionTest, StopOfANeverStartedSessionOnlyClearsPrivacy) {
    privacy_.AttachCapture(Session());
    ASSERT_TRUE(privacy_.Enable());

    Session().StopCaptureThread();
    EXPECT_FALSE(privacy_.Active());
    EXPECT_FALSE(monitors_->blanked);
    EXPECT_FALSE(privacy_.Enable()) << "the capture detached with the stop";
    EXPECT_EQ(log_.CountAfterFlush("[CAPTURE] Stopping:"), 0);
}

// Enable is refused until the capture thread runs. The keyframe is settled before enabling so that
// Owed afterwards can only come from the privacy change.
TEST_F(HostCaptureSessionTest, PrivacyModeFollowsTheCapture) {
    Session().Initialize();
    EXPECT_FALSE(privacy_.Enable()) << "refused before capture starts";
    Session().StartCaptureThread();
    Session().TileKeyframes().NoteTileKeyframeSent();
    ASSERT_TRUE(privacy_.Enable());
    EXPECT_TRUE(monitors_->blanked);
    EXPECT_TRUE(Session().TileKeyframes().Owed()) << "the viewers get a full picture";
    EXPECT_TRUE(log_.WaitFor("[CAPTURE] Content filter updated."));

    Session().StopCaptureThread();
    EXPECT_FALSE(monitors_->blanked);
    EXPECT_FALSE(privacy_.Active());
}

// The display is unreachable and the next start fails with the given message. The session logs the
// failure and the error, then keeps running without a stream until it is stopped.
TEST_F(HostCaptureSessionTest, ReportsAnUnreachableDisplayAndCarriesOn) {
    screen_->SetReachable(false);
    screen_->FailNextStart("cannot open X display \":9\"");
    Session().Initialize();
    Session().StartCaptureThread();
    EXPECT_TRUE(
        log_.WaitFor("[CAPTURE] NOT able to read the screen: the X display cannot be "
                     "reached, so no frames will come and the viewer would see BLACK."));
    EXPECT_TRUE(
        log_.WaitFor("[APP-LOG] [!] The X display cannot be read - the remote screen "
                     "would be black."));
    EXPECT_TRUE(log_.WaitFor("[CAPTURE] startCapture error: cannot open X display \":9\""));
    EXPECT_TRUE(Session().Running()) << "running without a stream";
    EXPECT_FALSE(screen_->Streaming());
    Session().StopCaptureThread();
    EXPECT_TRUE(log_.WaitFor("[CAPTURE] Stopping: 0 frames captured"));
}

// When the screen ends its stream, the reason is logged but the session stays running.
TEST_F(HostCaptureSessionTest, ReportsAStreamThatEnded) {
    Session().Initialize();
    Session().StartCaptureThread();
    ASSERT_TRUE(screen_->EndStream("the connection to the X server was lost"));
    screen_->WaitUntilHandled();
    EXPECT_TRUE(
        log_.WaitFor("[CAPTURE] X11 capture stopped the stream: the connection to "
                     "the X server was lost"));
    EXPECT_TRUE(Session().Running());
}

// Four threads race: a painter showing pictures, a privacy toggler, a stopper calling stop 100
// times, and this thread calling start 100 times. The session is destroyed while the painter still
// shows pictures, and the screen, privacy and blanking must all end up off.
TEST_F(HostCaptureSessionTest, StartsAndStopsRacingWithPicturesStaySafe) {
    std::atomic<bool> done{false};
    std::thread painter([&] {
        uint32_t colour = 0;
        while (!done) {
            screen_->Show(MakeSolidFrame(64, 48, 0xFF000000u | ++colour));
        }
    });
    std::thread privacy([&] {
        while (!done) {
            privacy_.Enable();
            privacy_.OnDisplayLayoutChanged();
            privacy_.Disable();
        }
    });
    std::thread stopper([&] {
        for (int i = 0; i < 100; ++i) {
            session_->StopCaptureThread();
            std::this_thread::yield();
        }
    });
    session_->Initialize();
    for (int i = 0; i < 100; ++i) {
        session_->StartCaptureThread();
        std::this_thread::yield();
    }
    stopper.join();
    // Destroying a running session while pictures keep coming must not touch it.
    session_.reset();
    // The painter and the privacy thread keep running until this flag is set after the
    // destruction, so both outlive the session.
    done = true;
    painter.join();
    privacy.join();
    EXPECT_FALSE(screen_->Streaming());
    EXPECT_FALSE(privacy_.Active());
    EXPECT_FALSE(monitors_->blanked);
}

}  // namespace
}  // namespace velmor
