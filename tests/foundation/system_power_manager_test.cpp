#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/system_power_manager.h"
#include "tests/support/log_file_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/wait_until.h"

namespace velmor::system {
namespace {

using namespace std::chrono_literals;
using test::CountOf;
using test::LogFileCapture;

// A second X client that watches the server's screen saver the way a desktop would
// see it: with a one-second timeout, the saver comes on after one idle second unless a
// client has suspended it.
class ScreenSaverWatcher {
  public:
    ScreenSaverWatcher() : display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr) {
            XSetScreenSaver(display_, 1, 0, DontPreferBlanking, AllowExposures);
            Reset();
        }
    }
    ~ScreenSaverWatcher() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool Connected() const { return display_ != nullptr; }
    // As a person's input does: the saver goes off and the idle time starts again.
    void Reset() {
        XForceScreenSaver(display_, ScreenSaverReset);
        XSync(display_, False);
    }

    // Waits (bounded) until the saver is on or the display has been idle for 1.5 s,
    // twice the timeout's granularity; true when the saver came on.
    bool SaverComesOn() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        bool on = false;
        test::WaitUntil(
            [&] {
                XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info);
                on = info->state == ScreenSaverOn;
                return on || info->idle >= 1500;
            },
            test::kHangLimit, 50ms);
        XFree(info);
        return on;
    }

  private:
    Display* display_;
};

TEST(SystemPowerManagerTest, HoldKeepsScreenSaverOffUntilRestored) {
    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Started());
    ScreenSaverWatcher watcher;
    ASSERT_TRUE(watcher.Connected());
    LogFileCapture log;
    SystemPowerManager manager(platform::CreateDisplaySleepBlocker());

    EXPECT_TRUE(manager.EnableHighPerformanceMode());
    EXPECT_TRUE(manager.EnableHighPerformanceMode());  // the same single hold
    // On a busy machine the saver's one second may have run out before the hold began.
    watcher.Reset();
    EXPECT_FALSE(watcher.SaverComesOn());

    manager.RestoreDefaultPolicy();
    manager.RestoreDefaultPolicy();  // nothing left to release: silent
    EXPECT_TRUE(watcher.SaverComesOn());

    const std::string lines = log.Finish();
    EXPECT_EQ(CountOf(lines,
                      "SystemPowerManager: Continuous high-performance mode active (X screen saver "
                      "and display power management suspended) (assertion=1)"),
              1u)
        << lines;
    EXPECT_EQ(
        CountOf(lines, "SystemPowerManager: Restored default X screen saver and power policy"), 1u);
    EXPECT_EQ(CountOf(lines, "SystemPowerManager:"), 2u);
}

TEST(SystemPowerManagerTest, NoDisplayIsLoggedAndTheSystemRunsOn) {
    test::ScopedEnv noDisplay("DISPLAY", nullptr);
    LogFileCapture log;
    {
        SystemPowerManager manager(platform::CreateDisplaySleepBlocker());
        EXPECT_FALSE(manager.EnableHighPerformanceMode());
        manager.RestoreDefaultPolicy();
    }
    { SystemPowerManager neverEnabled(platform::CreateDisplaySleepBlocker()); }
    const std::string lines = log.Finish();
    EXPECT_EQ(CountOf(lines, "[warning]"), 1u) << lines;
    EXPECT_EQ(CountOf(lines, "SystemPowerManager: Failed to create power assertion (err=1)"), 1u);
    EXPECT_EQ(CountOf(lines, "SystemPowerManager:"), 1u);
}

TEST(SystemPowerManagerTest, ThreadRolesMapToNiceValues) {
    const struct {
        int role;
        int nice;
    } cases[] = {{0, -10}, {1, -10}, {2, -5}, {3, -5}, {4, 5}, {9, 5}, {255, 5}};
    const int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    for (const auto& c : cases) {
        bool applied = false;
        int nice = 0;
        // A fresh thread for each role: a thread's nice value is its own.
        std::thread([&] {
            applied =
                SystemPowerManager::ApplyThreadPriority(static_cast<ThreadExecutionRole>(c.role));
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        }).join();
        // Raising a priority needs privileges a test may not have; then it must fail.
        EXPECT_EQ(applied, nice == c.nice) << "role " << c.role << " nice " << nice;
        if (c.nice >= 0 || geteuid() == 0) {
            EXPECT_TRUE(applied) << "role " << c.role;
        }
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mainNice);
}

}  // namespace
}  // namespace velmor::system
