#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/display_loss.h"
#include "host/unattended_password.h"
#include "protocol/input_packet.h"
#include "protocol/notice_messages.h"
#include "tests/app/running_app.h"
#include "tests/host/test_viewer.h"
#include "tests/support/test_requirements.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

constexpr const char* kPassword = "display-loss-test-password";

// A connection to the application from another machine, as the host sees it: from an
// address of a private network, which the host takes for a viewer elsewhere and lets
// drive its mouse and keyboard (one from this machine itself only watches).
int ConnectFromAnotherMachine(test::RunningApp& app) {
    constexpr const char* kViewerAddress = "10.77.0.2";
    const std::string addAddress = "nsenter -t " + std::to_string(app.Process().Pid()) +
                                   " -n ip addr add " + kViewerAddress + "/32 dev lo";
    if (!test::CommandWorks(addAddress)) {
        return -1;
    }
    return app.ConnectToHost(kViewerAddress);
}

// The reason a session-ending notice gives; nothing for any other message.
std::optional<uint32_t> SessionEndingReason(const SessionMessage& message) {
    const auto* notice = std::get_if<NoticeMessage>(&message.header);
    if (notice == nullptr || notice->code != static_cast<uint32_t>(NoticeCode::SessionEnding))
        return std::nullopt;
    return notice->value;
}

// B's X server dies under the running application while it serves a viewer: B says why
// in its log and on its output, tells the viewer that this host is going as quitting
// does, quits in order, and exits with the status that says its display went away.
TEST(DisplayLossTest, TheHostSaysWhyTellsItsViewersAndExitsWithAStatusThatSaysSo) {
    test::XvfbServer xvfb(1280, 800);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "needs Xvfb");
    VELMOR_SKIP_UNLESS(test::RunningApp::NamespacesWork(), "needs network namespaces (root)");
    test::RunningApp app;
    ASSERT_TRUE(sessionauth::SetUnattendedPassword(kPassword));
    const test::TempDir output;
    ASSERT_TRUE(app.StartKeepingOutput(output / "output.txt"));
    const std::string up = app.WaitForLog("[UI] Dashboard up", test::kHangLimit);
    ASSERT_NE(up.find("[UI] Dashboard up"), std::string::npos) << up;

    const int socket = app.ConnectToHost();
    ASSERT_GE(socket, 0) << "the application's listener could not be reached";
    {
        test::TestViewer viewer(socket);
        ASSERT_TRUE(viewer.Admit(kPassword));
        ASSERT_TRUE(viewer.ReadPictures(1));

        xvfb.Stop();
        uint32_t reason = 0;
        viewer.ReadUntil([&](const SessionMessage& message) {
            const auto said = SessionEndingReason(message);
            reason = said.value_or(reason);
            return said.has_value();
        });
        EXPECT_EQ(reason, kSessionEndingHostQuitting)
            << "the viewer was not told the host is going";
    }
    close(socket);

    EXPECT_EQ(app.Process().WaitForExit(test::kHangLimit), kExitDisplayLost);
    const std::string why = "[APP] The X display " + xvfb.Display() + " went away";
    const std::string log = app.Log();
    EXPECT_NE(log.find(why), std::string::npos) << log;
    EXPECT_NE(log.find("Velmor Remote Linux Application Terminating."), std::string::npos) << log;
    const std::string said = test::ReadFile(output / "output.txt");
    EXPECT_NE(said.find(why), std::string::npos) << said;
    EXPECT_EQ(said.find("LOG ERROR"), std::string::npos) << said;
}

// Connections waiting to be taken on the Unix socket that the process `pid` listens on
// in `folder`; -1 when none is found. (Qt binds it under another name in the folder
// and moves it into place, and the kernel keeps the name it was bound to.)
int WaitingConnections(pid_t pid, const std::filesystem::path& folder) {
    std::istringstream listening(
        test::CommandOutput("nsenter -t " + std::to_string(pid) + " -n ss -xlH"));
    for (std::string line; std::getline(listening, line);) {
        std::istringstream fields(line);
        std::string kind, state, path;
        int waiting = -1, most = 0;
        fields >> kind >> state >> waiting >> most >> path;
        if (path.starts_with(folder.string() + "/")) {
            return waiting;
        }
    }
    return -1;
}

// B's X server dies and B's person starts the application again on a new X server, as
// after logging in again, while the copy whose display went away is still going: that
// copy gives way (it cannot show its window, so it leaves the new start's request
// unanswered and ends), and the new start takes its place instead of handing over.
TEST(DisplayLossTest, ANewStartTakesThePlaceOfTheCopyWhoseDisplayWentAway) {
    test::XvfbServer gone(1280, 800);
    VELMOR_SKIP_UNLESS(gone.Started(), "needs Xvfb");
    VELMOR_SKIP_UNLESS(test::RunningApp::NamespacesWork(), "needs network namespaces (root)");
    VELMOR_SKIP_UNLESS(test::CommandWorks("command -v ss"), "needs ss (iproute2)");
    test::RunningApp app;
    ASSERT_TRUE(app.Start());
    std::string log = app.WaitForLog("[UI] Dashboard up", test::kHangLimit);
    ASSERT_EQ(test::CountOf(log, "[UI] Dashboard up"), 1u) << log;
    const pid_t first = app.Process().Pid();
    const auto runtime = app.Home().Path() / "run";
    ASSERT_TRUE(test::WaitUntil([&] { return WaitingConnections(first, runtime) == 0; }))
        << "the running copy does not listen for later launches";

    // Held still, so that it is still there, its display gone, when the new start asks.
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    gone.Stop();
    const test::XvfbServer next(1280, 800);
    ASSERT_TRUE(next.Started());
    test::ChildProcess again;
    ASSERT_TRUE(test::RunningApp::StartCopy(again));
    ASSERT_TRUE(test::WaitUntil([&] { return WaitingConnections(first, runtime) > 0; }))
        << "the new start never asked the running copy";
    ASSERT_EQ(kill(first, SIGCONT), 0);

    EXPECT_EQ(app.Process().WaitForExit(test::kHangLimit), kExitDisplayLost);
    log = app.WaitForLog("[UI] Dashboard up", test::kHangLimit, 2);
    EXPECT_EQ(test::CountOf(log, "[UI] Dashboard up"), 2u) << log;
    EXPECT_EQ(test::CountOf(log, "[UI] Another launch asked for the window."), 0u) << log;
    EXPECT_FALSE(again.WaitForExit(std::chrono::milliseconds(0))) << "the new start ended";
    ASSERT_EQ(kill(again.Pid(), SIGTERM), 0);
    EXPECT_EQ(again.WaitForExit(test::kHangLimit), 0);
}

// What the viewer does while the host's X server dies.
enum class ViewerActivity { kIdle, kTyping };

// A viewer that stays connected through the loss, reading everything the host sends
// and, when typing, sending characters as fast as the link takes them: a session thread
// of the host may then be inside any X call of its input injection when the server dies.
class ConnectedViewer {
  public:
    ConnectedViewer(int socket, ViewerActivity activity)
        : socket_(socket), viewer_(socket), activity_(activity) {}
    ~ConnectedViewer() {
        viewer_.HangUp();
        if (typist_.joinable())
            typist_.join();
        if (reader_.joinable())
            reader_.join();
        close(socket_);
    }

    bool Start(const std::string& password) {
        if (!viewer_.Admit(password) || !viewer_.ReadPictures(1))
            return false;
        reader_ = std::thread([this] {
            viewer_.ReadUntil([this](const SessionMessage& message) {
                if (const auto reason = SessionEndingReason(message))
                    endingReason_ = *reason;
                return false;
            });
            streamEnded_ = true;
        });
        if (activity_ == ViewerActivity::kTyping)
            typist_ = std::thread([this] { Type(); });
        return true;
    }

    bool StreamEnded() const { return streamEnded_; }
    uint32_t EndingReason() const { return endingReason_; }

  private:
    void Type() {
        InputPacket key;
        key.msg = static_cast<uint32_t>(InputMessage::Char);
        for (uint64_t typed = 0; !streamEnded_; ++typed) {
            key.value = 'a' + typed % 26;
            if (!viewer_.Send(EncodeInputPacket(key)))
                return;
        }
    }

    const int socket_;
    test::TestViewer viewer_;
    const ViewerActivity activity_;
    std::atomic<bool> streamEnded_{false};
    std::atomic<uint32_t> endingReason_{0};
    std::thread reader_;
    std::thread typist_;
};

// A window on B's screen that holds the keyboard and keeps what it is typed in a file.
class TypedTextWindow {
  public:
    explicit TypedTextWindow(const std::string& display) {
        started_ = process_.Start({"env", "DISPLAY=" + display,
                                   test::InBuildTree(VELMOR_TYPED_TEXT_WINDOW), file_.string()}) &&
                   test::WaitUntil([&] { return std::filesystem::exists(file_); });
    }
    bool Started() const { return started_; }
    bool HasText() const { return !test::ReadFile(file_).empty(); }

  private:
    test::TempDir dir_;
    std::filesystem::path file_ = dir_ / "typed.txt";
    test::ChildProcess process_;
    bool started_ = false;
};

class DisplayLossWithViewerTest : public ::testing::TestWithParam<ViewerActivity> {};

// B's X server dies while a viewer stays connected to it, idle or typing into a window
// of B's: whatever its session threads were doing on the display, B tells the viewer it
// is going and exits with the status that says why, with no signal needed.
TEST_P(DisplayLossWithViewerTest, TheHostEndsWhateverItsSessionsAreDoingOnTheDisplay) {
    test::XvfbServer xvfb(1280, 800);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "needs Xvfb");
    VELMOR_SKIP_UNLESS(test::RunningApp::NamespacesWork(), "needs network namespaces (root)");
    VELMOR_SKIP_UNLESS(test::CommandWorks("command -v xdotool"), "needs xdotool");
    test::RunningApp app;
    ASSERT_TRUE(sessionauth::SetUnattendedPassword(kPassword));
    ASSERT_TRUE(app.Start());
    // The text window takes the keyboard once the application's window has taken it.
    ASSERT_FALSE(test::RunningApp::WaitForWindow(test::kHangLimit).empty());
    const TypedTextWindow textWindow(xvfb.Display());
    ASSERT_TRUE(textWindow.Started());
    const int socket = ConnectFromAnotherMachine(app);
    ASSERT_GE(socket, 0) << "the application's listener could not be reached";

    ConnectedViewer viewer(socket, GetParam());
    ASSERT_TRUE(viewer.Start(kPassword));
    if (GetParam() == ViewerActivity::kTyping) {
        ASSERT_TRUE(test::WaitUntil([&] { return textWindow.HasText(); }))
            << "the viewer's typing never reached B's screen";
    }
    const auto stopped = std::chrono::steady_clock::now();
    xvfb.Stop();
    const auto status = app.Process().WaitForExit(test::kHangLimit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stopped);
    EXPECT_EQ(status, kExitDisplayLost) << "still running, or ended otherwise";
    // Not a limit (the machine may be busy): what the report of a run shows.
    std::printf("The host ended %lld ms after its X server was stopped.\n",
                static_cast<long long>(took.count()));
    EXPECT_TRUE(test::WaitUntil([&] { return viewer.StreamEnded(); }));
    EXPECT_EQ(viewer.EndingReason(), kSessionEndingHostQuitting)
        << "the viewer was not told the host is going";
}

INSTANTIATE_TEST_SUITE_P(ViewerActivities, DisplayLossWithViewerTest,
                         ::testing::Values(ViewerActivity::kIdle, ViewerActivity::kTyping),
                         [](const auto& info) {
                             return info.param == ViewerActivity::kIdle ? "Idle" : "Typing";
                         });

}  // namespace
}  // namespace velmor::app
