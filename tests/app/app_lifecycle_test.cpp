#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "clipboard/received_files_take_back.h"
#include "clipboard/received_files_writer.h"
#include "foundation/device_identity.h"
#include "platform/user_settings.h"
#include "tests/app/running_app.h"
#include "tests/app/screen_text.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/files_payload.h"
#include "tests/support/test_requirements.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr auto kStartLimit = test::kHangLimit;
constexpr auto kQuitLimit = test::kHangLimit;

const std::string kDashboardUp = "[UI] Dashboard up (build 520).";
const std::string kTerminating = "Velmor Remote Linux Application Terminating.";

class AppLifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOR_SKIP_UNLESS(xvfb_.Started(), "needs Xvfb");
        VELMOR_SKIP_UNLESS(test::RunningApp::NamespacesWork(), "needs network namespaces (root)");
        VELMOR_SKIP_UNLESS(test::CommandWorks("command -v xdotool"), "needs xdotool");
        VELMOR_SKIP_UNLESS(test::CommandWorks("command -v tesseract"), "needs tesseract-ocr");
    }

    // Starts the application and waits for its window.
    void Launch(test::RunningApp& app) {
        ASSERT_TRUE(app.Start());
        const std::string log = app.WaitForLog(kDashboardUp, kStartLimit);
        ASSERT_NE(log.find(kDashboardUp), std::string::npos) << log;
        windowId_ = test::RunningApp::WaitForWindow(kStartLimit);
        ASSERT_FALSE(windowId_.empty());
        // Keys go where the pointer is while no window manager runs.
        test::CommandWorks("xdotool mousemove 640 400");
    }

    // Real key presses (XTEST) into the focused window, as a user types them.
    void PressKeys(const std::string& keys) const {
        ASSERT_TRUE(test::CommandWorks("xdotool windowfocus " + windowId_));
        ASSERT_TRUE(test::CommandWorks("xdotool key --clearmodifiers --delay 150 " + keys)) << keys;
    }

    // Reads the screen until the recogniser finds every text in `texts`, within a bound.
    std::string WaitForScreenTexts(const std::vector<std::string>& texts) const {
        return test::PollUntil(
            [this] {
                return test::ScreenText(kScreenWidth, kScreenHeight, test::WindowArea(windowId_),
                                        shots_.Path());
            },
            [&](const std::string& seen) {
                for (const std::string& text : texts) {
                    if (seen.find(text) == std::string::npos) {
                        return false;
                    }
                }
                return true;
            },
            test::kHangLimit);
    }

    // This user's device ID in its display form, as the application created it.
    static std::string DisplayId() {
        auto identity = identity::CreateDeviceIdentityManager();
        return identity->Initialize() ? identity->GetFormattedId() : std::string();
    }

    test::XvfbServer xvfb_{kScreenWidth, kScreenHeight};
    test::TempDir shots_;
    std::string windowId_;
};

// The window shows this machine's ID, its menus, and follows the theme chosen in its
// View menu; the application's menu opens the log folder and quits in order.
TEST_F(AppLifecycleTest, MenusSwitchTheThemeOpenTheLogsAndQuitInOrder) {
    test::RunningApp app;
    ASSERT_TRUE(platform::StoredUserSettings().SetInt("UiTheme", 0));
    // The desktop's opener, standing in so the test sees what was asked of it.
    test::TempDir bin;
    const auto opened = bin / "opened.txt";
    {
        std::ofstream opener(bin / "xdg-open");
        opener << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = bin.Path().string() + ":" + std::getenv("PATH");
    test::ScopedEnv pathEnv("PATH", path.c_str());

    Launch(app);
    const std::string id = DisplayId();
    ASSERT_EQ(id.size(), 11u);

    // The ID itself is drawn large in the accent colour, which the recogniser does not
    // read reliably; its caption and the menus it does.
    const std::vector<std::string> keyTexts = {"Velmor Remote", "View", "Window", "YOUR ID",
                                               "Dashboard"};
    std::string seen = WaitForScreenTexts(keyTexts);
    for (const std::string& text : keyTexts) {
        EXPECT_NE(seen.find(text), std::string::npos) << "light theme lacks " << text << ":\n"
                                                      << seen;
    }
    EXPECT_GT(test::MeanLightness(test::ReadScreenPixels(kScreenWidth, kScreenHeight)), 128);

    PressKeys("alt+v d");
    const auto dark = test::PollUntil(
        [] { return test::MeanLightness(test::ReadScreenPixels(kScreenWidth, kScreenHeight)); },
        [](double lightness) { return lightness < 128; }, test::kHangLimit);
    EXPECT_LT(dark, 128);
    EXPECT_EQ(platform::StoredUserSettings().GetInt("UiTheme"), 1);
    seen = WaitForScreenTexts(keyTexts);
    for (const std::string& text : keyTexts) {
        EXPECT_NE(seen.find(text), std::string::npos) << "dark theme lacks " << text << ":\n"
                                                      << seen;
    }

    PressKeys("alt+r o");
    const std::string asked =
        test::PollUntil([&] { return test::ReadFile(opened); },
                        [](const std::string& s) { return !s.empty(); }, test::kHangLimit);
    EXPECT_NE(asked.find(app.LogFile().parent_path().string()), std::string::npos) << asked;

    PressKeys("ctrl+q");
    EXPECT_EQ(app.Process().WaitForExit(kQuitLimit), 0);
    const std::string log = app.Log();
    EXPECT_NE(log.find("[BROADCAST] Shutting down the host pipeline."), std::string::npos) << log;
    EXPECT_NE(log.find(kTerminating), std::string::npos) << log;
    EXPECT_EQ(log.find("[APP] Termination signal received"), std::string::npos) << log;
}

// A second launch by the same user starts nothing of its own: it asks the running
// copy to show its window and ends, and only the first copy listens for viewers.
// After the first copy ends, the next launch is the one copy again.
TEST_F(AppLifecycleTest, OneCopyPerUserAndATerminationSignalQuitsInOrder) {
    test::RunningApp app;
    Launch(app);
    const std::string first = app.TcpListeners(9876);
    EXPECT_EQ(test::CountOf(first, "\n"), 1u) << first;
    EXPECT_NE(first.find("pid=" + std::to_string(app.Process().Pid())), std::string::npos) << first;

    test::ChildProcess second;
    ASSERT_TRUE(app.StartAnotherCopy(second));
    EXPECT_EQ(second.WaitForExit(kQuitLimit), 0);
    std::string log = app.WaitForLog("[UI] Another launch asked for the window.", test::kHangLimit);
    EXPECT_NE(log.find("[UI] Another launch asked for the window."), std::string::npos) << log;
    EXPECT_EQ(test::CountOf(log, kDashboardUp), 1u) << log;
    EXPECT_EQ(app.TcpListeners(9876), first);
    EXPECT_FALSE(test::RunningApp::WaitForWindow(kQuitLimit).empty());

    ASSERT_EQ(kill(app.Process().Pid(), SIGTERM), 0);
    EXPECT_EQ(app.Process().WaitForExit(kQuitLimit), 0);
    log = app.Log();
    EXPECT_NE(log.find("[APP] Termination signal received; quitting."), std::string::npos) << log;
    EXPECT_NE(log.find(kTerminating), std::string::npos) << log;

    // The ended copy left its socket file behind; the next one is not fooled by it.
    ASSERT_TRUE(app.Start());
    log = app.WaitForLog(kDashboardUp, kStartLimit, 2);
    EXPECT_EQ(test::CountOf(log, kDashboardUp), 2u) << log;
    ASSERT_TRUE(app.StartAnotherCopy(second));
    EXPECT_EQ(second.WaitForExit(kQuitLimit), 0);
    log = app.WaitForLog("[UI] Another launch asked for the window.", test::kHangLimit, 2);
    EXPECT_EQ(test::CountOf(log, "[UI] Another launch asked for the window."), 2u) << log;
}

// A launch while the running copy is stopped (or stuck) is not handed over to it in
// silence: after a short wait it says on its standard error and in a window that the
// copy does not answer, which process it is and how to end it, and exits with a
// failure. Once the copy runs again, a launch brings its window forward as before.
TEST_F(AppLifecycleTest, ASecondStartSaysSoWhenTheRunningCopyDoesNotAnswer) {
    test::RunningApp app;
    Launch(app);
    const pid_t first = app.Process().Pid();
    ASSERT_EQ(kill(first, SIGSTOP), 0);

    const test::TempDir output;
    test::ChildProcess second;
    ASSERT_TRUE(app.StartAnotherCopy(second, output / "errors.txt"));
    const std::string said = test::PollUntil(
        [&] { return test::ReadFile(output / "errors.txt"); },
        [](const std::string& text) { return test::Contains(text, "already running"); },
        test::kHangLimit);
    EXPECT_NE(said.find("Velmor Remote is already running for this user's home folder (process " +
                        std::to_string(first) + "), but it does not answer"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("kill " + std::to_string(first)), std::string::npos) << said;
    // A window is named before it is shown, and one not yet shown cannot take the focus.
    const std::string notice = test::PollUntil(
        [] {
            return test::CommandOutput("xdotool search --onlyvisible --name 'already running$'");
        },
        [](const std::string& out) { return !out.empty(); }, test::kHangLimit);
    ASSERT_FALSE(notice.empty()) << "no window says that the running copy does not answer";
    const std::string noticeId = notice.substr(0, notice.find('\n'));
    ASSERT_TRUE(test::CommandWorks("xdotool windowfocus --sync " + noticeId + " key Return"));
    EXPECT_EQ(second.WaitForExit(kQuitLimit), 1);

    ASSERT_EQ(kill(first, SIGCONT), 0);
    ASSERT_TRUE(app.StartAnotherCopy(second));
    EXPECT_EQ(second.WaitForExit(kQuitLimit), 0);
    // The request of the launch that gave up is carried out too once the copy runs
    // again: it brings forward the window that launch was after.
    const std::string log =
        app.WaitForLog("[UI] Another launch asked for the window.", test::kHangLimit, 2);
    EXPECT_EQ(test::CountOf(log, "[UI] Another launch asked for the window."), 2u) << log;
    EXPECT_EQ(test::CountOf(log, kDashboardUp), 1u) << log;
}

// A launch on the same home with another runtime folder, or none, starts no engine:
// it brings the running copy's window forward through the socket the copy noted in
// the home, and where that socket is gone (a cleaner emptied the runtime folder) it
// says plainly that another copy runs.
TEST_F(AppLifecycleTest, OneCopyPerHomeWhateverTheRuntimeFolder) {
    test::RunningApp app;
    Launch(app);
    test::TempDir otherRuntime;
    const std::string self = velmor::test::InBuildTree(VELMOR_APP_BINARY);
    test::ChildProcess second;
    ASSERT_TRUE(second.Start(
        {"env", "XDG_RUNTIME_DIR=" + otherRuntime.Path().string(), "unshare", "-n", self}));
    EXPECT_EQ(second.WaitForExit(kQuitLimit), 0);
    std::string log = app.WaitForLog("[UI] Another launch asked for the window.", test::kHangLimit);
    EXPECT_EQ(test::CountOf(log, "[UI] Another launch asked for the window."), 1u) << log;

    std::filesystem::remove(app.Home().Path() / "run/velmor-remote.socket");
    ASSERT_TRUE(second.Start({"env", "-u", "XDG_RUNTIME_DIR",
                              "TMPDIR=" + otherRuntime.Path().string(), "unshare", "-n", self}));
    const std::string notice = test::PollUntil(
        [] { return test::CommandOutput("xdotool search --name 'already running$'"); },
        [](const std::string& out) { return !out.empty(); }, kStartLimit);
    EXPECT_FALSE(notice.empty()) << "no notice that another copy runs";
    second.Stop();

    log = app.Log();
    EXPECT_EQ(test::CountOf(log, kDashboardUp), 1u) << log;
}

// Temporary files that writes cut short by a kill left beside the stores, and the
// staging folder of a files transfer cut short, are gone once the next copy has started;
// the stores, the received files and files not named like them stay.
TEST_F(AppLifecycleTest, StartUpRemovesWhatInterruptedWritesLeft) {
    test::RunningApp app;
    const auto data = app.Home().AppData();
    std::filesystem::create_directories(data);
    const std::vector<std::string> leftovers = {
        "settings.dat.Ab12Cd", "connection_history.txt.x9Y8z7", "devices.dat.QQQQQQ"};
    for (const std::string& name : leftovers) {
        std::ofstream(data / name) << "half written";
    }
    { std::ofstream(data / "notes.txt") << "not a leftover"; }
    const test::ScopedEnv downloads("XDG_DOWNLOAD_DIR", (app.Home().Path() / "Downloads").c_str());
    const auto received = app.Home().Path() / "Downloads/Velmor_Received";
    std::filesystem::create_directories(received / ".velmor-staging/transfer-Ef34Gh/new/sub");
    { std::ofstream(received / ".velmor-staging/transfer-Ef34Gh/new/sub/half.txt") << "staged"; }
    { std::ofstream(received / "kept.txt") << "received before"; }

    Launch(app);
    for (const std::string& name : leftovers) {
        EXPECT_FALSE(std::filesystem::exists(data / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(data / "notes.txt"));
    EXPECT_EQ(test::FolderContents(received), std::set<std::string>{"kept.txt"});
}

// A transfer of received files cut short once its file was in place, whose take-back
// could not put back the file it replaced (the person had deleted the folder), said only
// in the log of the transfer that swept it: the next start says in the activity pane
// where that file is kept, and the start after that says it no more.
TEST_F(AppLifecycleTest, TheStartSaysOnceWhereAFileATakeBackCouldNotPutBackIsKept) {
    test::RunningApp app;
    const test::ScopedEnv downloads("XDG_DOWNLOAD_DIR", (app.Home().Path() / "Downloads").c_str());
    const std::filesystem::path received = app.Home().Path() / "Downloads/Velmor_Received";
    test::WriteFile(received / "notes/plan.txt", "the person's own");
    const std::vector<uint8_t> body = test::FilesPayload({{"notes/plan.txt", "received"}});
    const StopPoints killedOncePlaced(
        [&] { return test::ReadFile(received / "notes/plan.txt") != "received"; });
    EXPECT_THROW(
        (void)WriteReceivedFiles(PlanReceivedFiles(body, 1, 1), received, killedOncePlaced),
        StopPoints::Stopped);
    std::filesystem::remove_all(received / "notes");
    ASSERT_EQ(SweepLeftStages(received).notTakenBack.size(), 1u);
    const std::filesystem::path stage =
        std::filesystem::directory_iterator(received / kStagingFolderName)->path();
    const std::string said =
        "[APP-LOG] [!] A transfer of received files could not be taken back whole before this "
        "start: the 'notes/plan.txt' it replaced is in '" +
        (stage / "old/notes/plan.txt").string() + "'. Nothing else of that transfer is kept in '" +
        stage.string() + "': it may be removed once you have what you need from it.";

    Launch(app);
    std::string log = app.WaitForLog(said, test::kHangLimit);
    EXPECT_EQ(test::CountOf(log, said), 1u) << log;
    ASSERT_EQ(kill(app.Process().Pid(), SIGTERM), 0);
    ASSERT_EQ(app.Process().WaitForExit(kQuitLimit), 0);
    ASSERT_TRUE(app.Start());
    log = app.WaitForLog(kDashboardUp, kStartLimit, 2);
    ASSERT_EQ(test::CountOf(log, kDashboardUp), 2u) << log;
    EXPECT_EQ(test::CountOf(log, said), 1u) << "said again at the second start";
    EXPECT_EQ(test::ReadFile(stage / "old/notes/plan.txt"), "the person's own");
}

}  // namespace
}  // namespace velmor::app
