#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the file holds `text`; returns what it last read.
std::string WaitForLine(const std::filesystem::path& file, const std::string& text,
                        std::chrono::seconds limit) {
    std::string content;
    test::WaitUntil(
        [&] { return (content = test::ReadFile(file)).find(text) != std::string::npos; }, limit,
        100ms);
    return content;
}

// A service manager or a terminal stops the application with a signal; it must still
// run its orderly shutdown, which tells viewers and restores the monitors.
TEST(QuitSignalsTest, TerminationSignalRunsTheOrderlyShutdown) {
    test::XvfbServer xvfb;
    VELMOR_SKIP_UNLESS(xvfb.Started(), "needs Xvfb");
    test::TempHome home;
    const auto logFile = home.Path() / ".local/state/Velmor/logs/velmor.log";
    test::ChildProcess app;
    ASSERT_TRUE(app.Start({test::InBuildTree(VELMOR_APP_BINARY)}));
    const std::string started = WaitForLine(logFile, "[UI] Dashboard up", test::kHangLimit);
    ASSERT_NE(started.find("[UI] Dashboard up"), std::string::npos) << started;

    app.Stop(test::kHangLimit);  // SIGTERM, and SIGKILL only if it has not ended by then
    const std::string log = test::ReadFile(logFile);
    EXPECT_NE(log.find("[APP] Termination signal received; quitting."), std::string::npos) << log;
    EXPECT_NE(log.find("Velmor Remote Linux Application Terminating."), std::string::npos) << log;
}

}  // namespace
}  // namespace velmor
