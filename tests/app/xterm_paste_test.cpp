#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

// After gtest and Qt: X headers define names both declare.
#include <X11/keysym.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/host_services.h"
#include "host/remote_actions.h"
#include "host/remote_input_injection.h"
#include "platform/guarded_screen_areas.h"
#include "platform/input_injector.h"
#include "platform/qt/qt_clipboard.h"
#include "tests/app/running_app.h"
#include "tests/support/child_process.h"
#include "tests/support/recording_activity.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

// Debian's own xterm, its stock key bindings and all, in front on B: the viewer's "Paste
// Clipboard to Remote" puts the clipboard's text in the primary selection, which is all
// xterm pastes, and presses Shift+Insert; the text reaches the program inside, and the
// key typed next reaches it unchanged (Ctrl+Shift+V would have sent ^V, and the program
// would have taken the next key literally).
TEST(XtermPasteTest, APasteReachesStockXtermAndTheNextKeyIsUnchanged) {
    test::XvfbServer xvfb(640, 400);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "needs Xvfb");
    VELMOR_SKIP_UNLESS(test::CommandWorks("command -v xterm"),
                       "xterm is missing (scripts/install-deps.sh installs it)");
    VELMOR_SKIP_UNLESS(test::CommandWorks("command -v xdotool && command -v xclip"),
                       "xdotool or xclip is missing");
    const test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "velmor-test";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    const auto clipboard = std::make_shared<platform::QtClipboard>();
    const HostDesktop desktop = ApplicationHostDesktop(clipboard, nullptr);
    const std::shared_ptr<platform::InputInjector> injector = platform::CreateX11InputInjector();
    prompts::GuardedScreenAreas guarded;
    test::RecordingActivity activity;
    RemoteInputInjection input(*injector, guarded, activity.journal);
    input.PrimePermission();
    ASSERT_TRUE(input.Accepted());

    // The program inside writes down the terminal's bytes as they come, not a line at a
    // time.
    const std::string copied = "copied on the viewer, pasted into xterm";
    const test::TempDir folder;
    const std::filesystem::path received = folder / "received";
    test::ChildProcess xterm;
    ASSERT_TRUE(xterm.Start(
        {"xterm", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"", received.string()}));
    std::string window = test::CommandOutput(
        "timeout 60 xdotool search --sync --onlyvisible --class XTerm | head -n 1");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty()) << "xterm's window did not show";
    ASSERT_TRUE(test::CommandWorks("timeout 60 xdotool windowfocus --sync " + window));
    // The file is made once the terminal is raw.
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(received); }));
    // Whatever was selected before (as this application heard) is not what the paste
    // brings.
    std::atomic<bool> selectedEarlier{false};
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed,
                     [&](QClipboard::Mode mode) {
                         selectedEarlier = selectedEarlier || mode == QClipboard::Selection;
                     });
    ASSERT_TRUE(
        test::CommandWorks("printf 'selected earlier' | timeout 60 xclip -selection "
                           "primary -i"));
    ASSERT_TRUE(test::WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return selectedEarlier.load();
    }));
    ASSERT_TRUE(clipboard->WriteText(copied));

    // The action waits for the interface thread, which runs here, as it serves xterm's
    // request for the selection too. xterm asks for the selection and goes on with its
    // keys meanwhile: the next key is pressed once the paste arrived.
    const auto receivedOnceHolds = [&](const std::string& wanted) {
        return test::PollUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                return test::ReadFile(received);
            },
            [&](const std::string& bytes) {
                return bytes.size() >= wanted.size() || !wanted.starts_with(bytes);
            },
            test::kHangLimit);
    };
    std::atomic<bool> pasted{false};
    std::thread action([&] { pasted = RunRemoteAction(5, input, desktop.actionClipboard); });
    EXPECT_EQ(receivedOnceHolds(copied), copied);
    action.join();
    EXPECT_TRUE(pasted);
    input.PressChord(XK_Return, {});
    EXPECT_EQ(receivedOnceHolds(copied + "\r"), copied + "\r");
}

}  // namespace
}  // namespace velmor::app
