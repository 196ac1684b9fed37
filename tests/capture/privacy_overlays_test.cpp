#include <gtest/gtest.h>

#include <atomic>

#include "capture/privacy_overlays.h"
#include "platform/memory/display_blanker_memory.h"
#include "tests/support/log_capture.h"

namespace velmor::hostprivacy {
namespace {

std::atomic<int> g_hookCalls{0};
void CountingHook() {
    ++g_hookCalls;
}

class PrivacyModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_hookCalls = 0;
        SetDisplayBlanker(std::make_unique<platform::MemoryDisplayBlanker>(monitors_));
    }
    void TearDown() override {
        SetCaptureFilterRebuildHook(nullptr);
        Disable();
        SetDisplayBlanker(nullptr);
    }

    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    test::LogCapture log_;
};

TEST_F(PrivacyModeTest, RefusedWhileNoCaptureRegisteredItsHook) {
    EXPECT_FALSE(Enable());
    EXPECT_TRUE(
        log_.WaitFor("[PRIVACY] The capture pipeline has not registered its filter "
                     "rebuild hook - refusing"));
    EXPECT_FALSE(monitors_->blanked);
    EXPECT_FALSE(g_privacyOverlayActive);
}

TEST_F(PrivacyModeTest, OnAndOffBlankAndRestoreTheMonitors) {
    SetCaptureFilterRebuildHook(&CountingHook);
    ASSERT_TRUE(Enable());
    EXPECT_TRUE(monitors_->blanked);
    EXPECT_TRUE(g_privacyOverlayActive);
    EXPECT_EQ(g_hookCalls, 1);
    EXPECT_TRUE(OverlayWindowIds().empty()) << "no window covers the screens";

    EXPECT_TRUE(Enable()) << "already on";
    EXPECT_EQ(g_hookCalls, 1);

    Disable();
    EXPECT_FALSE(monitors_->blanked);
    EXPECT_FALSE(g_privacyOverlayActive);
    EXPECT_EQ(g_hookCalls, 2);
    Disable();  // already off: no hook, no line
    EXPECT_EQ(g_hookCalls, 2);
    EXPECT_EQ(
        log_.CountAfterFlush("[PRIVACY] Privacy mode ON - this computer's screens are blanked "
                             "locally; the viewer keeps seeing the real desktop."),
        1);
    EXPECT_EQ(log_.CountAfterFlush("[PRIVACY] Privacy mode OFF - the overlay is down."), 1);
    EXPECT_FALSE(CursorsBlanked());
}

TEST_F(PrivacyModeTest, ANewMonitorIsCoveredAndTheCaptureTold) {
    SetCaptureFilterRebuildHook(&CountingHook);
    OnDisplayLayoutChanged();  // off: nothing to do
    ASSERT_TRUE(Enable());
    EXPECT_EQ(g_hookCalls, 1);

    OnDisplayLayoutChanged();  // the same monitors
    EXPECT_EQ(g_hookCalls, 1);
    monitors_->count = 2;
    OnDisplayLayoutChanged();
    EXPECT_EQ(monitors_->blankedCount, 2);
    EXPECT_EQ(g_hookCalls, 2);
    EXPECT_EQ(log_.CountAfterFlush("[PRIVACY] Display layout changed - rebuilding the overlay so "
                                   "no screen is left uncovered."),
              1);
}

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
    SetCaptureFilterRebuildHook(&CountingHook);
    for (const auto& c : cases) {
        monitors_->count = c.monitors;
        monitors_->offersGammaRamps = c.gammaRamps;
        EXPECT_FALSE(Enable()) << c.line;
        EXPECT_TRUE(log_.WaitFor(c.line)) << c.line;
        EXPECT_FALSE(monitors_->blanked);
        EXPECT_FALSE(g_privacyOverlayActive);
    }
    EXPECT_EQ(g_hookCalls, 0);
}

}  // namespace
}  // namespace velmor::hostprivacy
