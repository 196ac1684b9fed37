/*
 * Runs the desktop probes against real services started for the test. An Xvfb server backs
 * ProbeX11Access, a PulseAudio server backs AudioServerReachable, and session variables drive the
 * Wayland check. Each service test skips when its server cannot be started.
 */
#include "platform/desktop_access.h"

#include <gtest/gtest.h>

#include "tests/support/pulse_audio_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"
#include "tests/support/xvfb_server.h"

namespace velmor::platform {
namespace {

// A real X server offers what the host needs: the display, XTEST and MIT-SHM; with no
// display named, none of it.
TEST(DesktopAccessTest, X11ChecksFollowTheDisplay) {
    {
        test::XvfbServer xvfb;
        VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not be started");
        DesktopAccess access;
        ProbeX11Access(access);
        EXPECT_TRUE(access.xDisplay);
        EXPECT_TRUE(access.xtest);
        EXPECT_TRUE(access.sharedMemory);
        EXPECT_EQ(access.displayName, xvfb.Display());
    }
    // Null clears DISPLAY, so the probe has no server to open and reports every check false.
    test::ScopedEnv noDisplay("DISPLAY", nullptr);
    DesktopAccess access;
    ProbeX11Access(access);
    EXPECT_FALSE(access.xDisplay);
    EXPECT_FALSE(access.xtest);
    EXPECT_FALSE(access.sharedMemory);
}

TEST(DesktopAccessTest, SoundServerIsReachableOnlyWhileItRuns) {
    {
        test::PulseAudioServer pulse;
        VELMOR_SKIP_UNLESS(pulse.Started(), "PulseAudio could not be started");
        EXPECT_TRUE(AudioServerReachable());
    }
    test::TempDir nowhere;
    // Points PULSE_SERVER at a socket path inside an empty folder, where no server listens.
    const std::string server = "unix:" + (nowhere.Path() / "native").string();
    test::ScopedEnv missing("PULSE_SERVER", server.c_str());
    EXPECT_FALSE(AudioServerReachable());
}

TEST(DesktopAccessTest, WaylandSessionIsToldByTheSessionVariables) {
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        bool wayland;
    };
    // XDG_SESSION_TYPE of wayland, or a WAYLAND_DISPLAY that is set, makes a Wayland session; x11
    // alone or no variables at all do not.
    for (const Case c : {Case{"wayland", nullptr, true}, Case{"x11", "wayland-0", true},
                         Case{"x11", nullptr, false}, Case{nullptr, nullptr, false}}) {
        test::ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        test::ScopedEnv display("WAYLAND_DISPLAY", c.waylandDisplay);
        EXPECT_EQ(ProbeDesktopAccess().waylandSession, c.wayland)
            << (c.sessionType ? c.sessionType : "-") << " "
            << (c.waylandDisplay ? c.waylandDisplay : "-");
    }
}

}  // namespace
}  // namespace velmor::platform
