#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "app/startup.h"
#include "base/logger.h"
#include "foundation/device_identity.h"
#include "platform/main_queue.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

TEST(StartupIdentityTest, LoadsTheSameValidIdEachTime) {
    test::TempHome home;
    test::TempDir logs;
    common::Logger::Initialize(logs.Path().string(), "velmor");
    const std::string id = LoadDeviceIdentity();
    ASSERT_EQ(id.size(), 9u);
    EXPECT_TRUE(identity::DeviceIdentityManager::ValidateChecksum(std::stoul(id)));
    EXPECT_EQ(LoadDeviceIdentity(), id);
    common::Logger::Shutdown();
}

// The home's disk full at the first start: the ID made then cannot be saved, and the
// activity says so, since the next start gives the machine another one.
TEST(StartupIdentityTest, ANewIdThatCannotBeSavedIsSaid) {
    test::TempHome home;
    const test::TmpfsMount disk(64 * 1024, home.AppData());
    VELMOR_SKIP_UNLESS(disk.Mounted(), "a small tmpfs could not be mounted (mounting needs root)");
    disk.Fill();
    test::TempDir logs;
    common::Logger::Initialize(logs.Path().string(), "velmor");
    test::RecordingActivity activity;
    const std::string id = LoadDeviceIdentity(&activity.journal);
    platform::PumpMainQueue();
    const std::string shown = identity::DeviceIdentityManager::FormatDeviceId(std::stoul(id));
    EXPECT_EQ(activity.lines, std::vector<std::string>{
                                  "[!] This machine's ID " + shown + " could not be saved to '" +
                                  (home.AppData() / "device.key").string() +
                                  "' (No space left on device): the next start gives it "
                                  "another one."});
    EXPECT_FALSE(std::filesystem::exists(home.AppData() / "device.key"));
    EXPECT_NE(LoadDeviceIdentity(), id);
    common::Logger::Shutdown();
}

// Runs the application until its log shows the identity line (the logger writes to
// its file at least every 2 s), then stops it; returns the log.
std::string LaunchUntilIdentityLogged(const test::TempHome& home) {
    const auto logFile = home.Path() / ".local/state/Velmor/logs/velmor.log";
    std::filesystem::remove(logFile);
    test::ChildProcess app;
    if (!app.Start({velmor::test::InBuildTree(VELMOR_APP_BINARY)})) {
        return {};
    }
    std::string log;
    // A generous bound: a sanitizer build on a busy machine starts slowly.
    test::WaitUntil(
        [&] {
            return (log = test::ReadFile(logFile)).find("DeviceIdentity initialized") !=
                   std::string::npos;
        },
        test::kHangLimit, 100ms);
    app.Stop();
    return log;
}

TEST(StartupIdentityTest, AppLogsTheSameDeviceIdOnEveryStart) {
    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Started());
    test::TempHome home;
    const std::regex idLine(
        R"(SystemPowerManager: Continuous high-performance mode active \(X screen saver and display power management suspended\) \(assertion=1\)[^]*DeviceIdentity initialized \(Device ID: (\d{3} \d{3} \d{3}), Fingerprint: ([0-9A-F]{2}(:[0-9A-F]{2}){15})\))");

    std::smatch first, second;
    const std::string firstLog = LaunchUntilIdentityLogged(home);
    ASSERT_TRUE(std::regex_search(firstLog, first, idLine)) << firstLog;
    const std::string secondLog = LaunchUntilIdentityLogged(home);
    ASSERT_TRUE(std::regex_search(secondLog, second, idLine)) << secondLog;
    EXPECT_EQ(first[1], second[1]);
    EXPECT_EQ(first[2], second[2]);
}

}  // namespace
}  // namespace velmor::app
