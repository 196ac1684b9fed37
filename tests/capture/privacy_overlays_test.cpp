/*
 * Exercises privacy mode against an in-memory display blanker, whose shared monitor record shows
 * whether the screens are blanked, and a capture that counts requests to rebuild its filter.
 * Enabling needs an attached capture and at least one monitor that can be blacked out. Each real
 * switch on or off, and each layout change that alters the monitors while on, asks the capture for
 * exactly one refresh. Repeated calls change nothing. Log lines are checked word for word.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "capture/privacy_overlays.h"
#include "platform/memory/display_blanker_memory.h"
#include "tests/support/log_capture.h"

namespace velmor::hostprivacy {
namespace {

// A capture that counts how often privacy mode asked it for a whole picture.
class CountingCapture final : public CaptureFilter {
  public:
    void RefreshContentFilter() override { ++refreshes; }
    // Read by the test after each call; being atomic, a read is well defined whichever thread
    // bumps it.
    std::atomic<int> refreshes{0};
};

class PrivacyModeTest : public ::testing::Test {
  protected:
    // The blanker and the test share this record: the test sets the monitor count and gamma ramp
    // support, and reads back blanked and blankedCount.
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    // The overlays own the blanker; monitors_ is also held here so its state stays visible to the
    // test.
    PrivacyOverlays privacy_{std::make_unique<platform::MemoryDisplayBlanker>(monitors_)};
    CountingCapture capture_;
    // Collects log lines so a test can wait for, or count, an exact message.
    test::LogCapture log_;
};

// Without AttachCapture there is no hook to ask for a fresh picture, so Enable refuses before any
// monitor is touched.
TEST_F(PrivacyModeTest, RefusedWhileNoCaptureIsAttached) {
    EXPECT_FALSE(privacy_.Enable());
    EXPECT_TRUE(
        log_.WaitFor("[PRIVACY] The capture pipeline has not registered its filter "
                     "rebuild hook - refusing"));
    EXPECT_FALSE(monitors_->blanked);
    EXPECT_FALSE(privacy_.Active());
}

TEST_F(PrivacyModeTest, OnAndOffBlankAndRestoreTheMonitors) {
    privacy_.AttachCapture(capture_);
    ASSERT_TRUE(privacy_.Enable());
    EXPECT_TRUE(monitors_->blanked);
    EXPECT_TRUE(privacy_.Active());
    EXPECT_EQ(capture_.refreshes, 1);
    EXPECT_TRUE(privacy_.OverlayWindowIds().empty()) << "no window covers the screens";

    // A second Enable still reports success but asks for no new refresh.
    EXPECT_TRUE(privacy_.Enable()) << "already on";
    EXPECT_EQ(capture_.refreshes, 1);

    privacy_.Disable();
    EXPECT_FALSE(monitors_->blanked);
    EXPECT_FALSE(privacy_.Active());
    EXPECT_EQ(capture_.refreshes, 2);
    privacy_.Disable();  // already off: no refresh, no line
    EXPECT_EQ(capture_.refreshes, 2);
    // A count of one for each message shows the repeated Enable and Disable logged nothing.
    EXPECT_EQ(
        log_.CountAfterFlush("[PRIVACY] Privacy mode ON - this computer's screens are blanked "
                             "locally; the viewer keeps seeing the real desktop."),
        1);
    EXPECT_EQ(log_.CountAfterFlush("[PRIVACY] Privacy mode OFF - the overlay is down."), 1);
    EXPECT_FALSE(privacy_.CursorsBlanked());
}

TEST_F(PrivacyModeTest, ANewMonitorIsCoveredAndTheCaptureTold) {
    privacy_.AttachCapture(capture_);
    privacy_.OnDisplayLayoutChanged();  // off: nothing to do
    ASSERT_TRUE(privacy_.Enable());
    EXPECT_EQ(capture_.refreshes, 1);

    // The monitor count is unchanged, so there is no rebuild and no refresh.
    privacy_.OnDisplayLayoutChanged();  // the same monitors
    EXPECT_EQ(capture_.refreshes, 1);
    // One more monitor makes the blanker cover both and the capture rebuild once.
    monitors_->count = 2;
    privacy_.OnDisplayLayoutChanged();
    EXPECT_EQ(monitors_->blankedCount, 2);
    EXPECT_EQ(capture_.refreshes, 2);
    EXPECT_EQ(log_.CountAfterFlush("[PRIVACY] Display layout changed - rebuilding the overlay so "
                                   "no screen is left uncovered."),
              1);
}

// Each case fails Enable before any monitor is blanked, so the capture is never asked to refresh.
TEST_F(PrivacyModeTest, RefusedWhereTheMonitorsCannotBeBlanked) {
    const struct {
        int monitors;
        bool gammaRamps;
        const char* line;
    } cases[] = {
        {1, false,
         "[PRIVACY] Could not black out the screens (the X server offers no gamma "
         "ramps to black the monitors out) - privacy mode refused."},
        {0, true, "[PRIVACY] No screens to cover - privacy mode refused."},
    };
    privacy_.AttachCapture(capture_);
    for (const auto& c : cases) {
        // A monitor without gamma ramps cannot be blacked out; zero monitors leaves nothing to
        // cover.
        monitors_->count = c.monitors;
        monitors_->offersGammaRamps = c.gammaRamps;
        EXPECT_FALSE(privacy_.Enable()) << c.line;
        EXPECT_TRUE(log_.WaitFor(c.line)) << c.line;
        EXPECT_FALSE(monitors_->blanked);
        EXPECT_FALSE(privacy_.Active());
    }
    EXPECT_EQ(capture_.refreshes, 0);
}

}  // namespace
}  // namespace velmor::hostprivacy
