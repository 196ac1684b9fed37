#include <gtest/gtest.h>

#include <unistd.h>
#include <QTest>

#include <QApplication>
#include <QShortcut>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/session/remote_desktop_canvas_view.h"
#include "platform/x11/x11_keymap.h"
#include "tests/app/session/canvas_test_support.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/accepted_session.h"

namespace velmor::app {
namespace {

constexpr auto kToolBudget = velmor::test::kHangLimit;
constexpr auto kHangLimitMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(velmor::test::kHangLimit).count();

// A canvas in its own window on a private X server, fed real key and pointer events by
// xdotool, linked to a session whose host end the test reads.
class CanvasX11InputTest : public velmor::test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        VELMOR_SKIP_UNLESS(access("/usr/bin/xdotool", X_OK) == 0, "xdotool is not installed");
        ASSERT_TRUE(xvfb_.Started());
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
        keymap_ = platform::X11Keymap::Open();
        ASSERT_NE(keymap_, nullptr);
        canvas_ = std::make_unique<RemoteDesktopCanvasView>(
            frames_, LocalKeyboard{[this](uint32_t code) { return keymap_->KeyNames(code); }, {}});
        canvas_->setGeometry(0, 0, 400, 200);
        canvas_->SetSession(session_);
        const auto pixels = test::SolidPicture(800, 400, 1, 2, 3);
        frames_->Offer(pixels.data(), 800, 400);
        canvas_->PresentPending();
        canvas_->show();
        canvas_->activateWindow();
        canvas_->setFocus();
        const auto deadline = std::chrono::steady_clock::now() + kToolBudget;
        while (!(canvas_->isActiveWindow() && canvas_->hasFocus()) &&
               std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ASSERT_TRUE(canvas_->hasFocus());
    }

    void TearDown() override {
        canvas_.reset();
        keymap_.reset();
        application_.reset();
        AcceptedSessionTest::TearDown();
    }

    // Runs xdotool with `arguments` while the event loop keeps running.
    void Xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/xdotool");
        std::atomic<bool> done{false};
        bool ran = false;
        std::thread tool([&] {
            ran = velmor::test::RunProgram(arguments, kToolBudget);
            done = true;
        });
        while (!done)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        tool.join();
        // Events the server delivered just before the tool ended.
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(ran);
    }

    InputPacket NextInput() {
        // A key release goes out once its hold ends (the next event or a short timer).
        EXPECT_TRUE(QTest::qWaitFor([this] { return !canvas_->HoldsKeyRelease(); },
                                    static_cast<int>(kHangLimitMs)));
        const SessionMessage message = ReadAtHost();
        const auto* packet = std::get_if<InputPacket>(&message.header);
        EXPECT_NE(packet, nullptr);
        return packet ? *packet : InputPacket{};
    }

    // The next input that is not a pointer move.
    InputPacket NextKeyOrButton() {
        InputPacket packet = NextInput();
        while (packet.msg == 0x200 && !HasFatalFailure())
            packet = NextInput();
        return packet;
    }

    velmor::test::XvfbServer xvfb_;
    int argc_ = 1;
    char name_[16] = "canvas-x11";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<platform::X11Keymap> keymap_;
    std::shared_ptr<CanvasFrameSlot> frames_ = std::make_shared<CanvasFrameSlot>();
    std::unique_ptr<RemoteDesktopCanvasView> canvas_;
};

TEST_F(CanvasX11InputTest, ShiftedKeysAndShortcutsArriveAsUnshiftedPairs) {
    Xdotool({"key", "shift+1", "ctrl+c", "Tab"});
    // xdotool lets go of a chord in the order it pressed it.
    const std::pair<uint32_t, uint64_t> expected[] = {
        {0x100, 16}, {0x100, 49}, {0x101, 16}, {0x101, 49}, {0x100, 17},
        {0x100, 67}, {0x101, 17}, {0x101, 67}, {0x100, 9},  {0x101, 9},
    };
    for (const auto& [msg, key] : expected) {
        const InputPacket packet = NextInput();
        EXPECT_EQ(packet.msg, msg);
        EXPECT_EQ(packet.value, key);
    }
    EXPECT_TRUE(canvas_->hasFocus());
}

TEST_F(CanvasX11InputTest, ClickLandsWhereThePictureIs) {
    const QPoint centre = canvas_->mapToGlobal(QPoint(200, 100));
    Xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    InputPacket packet = NextInput();
    while (packet.msg == 0x200)
        packet = NextInput();
    EXPECT_EQ(packet.msg, 0x201u);
    // The picture is shown at half its size: the screen pixel at the view's middle covers
    // the host's pixels 400 and 401 across, 200 and 201 down; its own middle lies on
    // the second.
    EXPECT_EQ(test::HostPixelOf(packet.pointerOrValue, 800, 400), QPoint(401, 201));
    EXPECT_EQ(NextInput().msg, 0x202u);
}

// The view keys are the window's even while the canvas takes every other key: real
// Ctrl+Alt+2 reaches the window's shortcut, and nothing of it but the held modifiers
// goes to the host.
TEST_F(CanvasX11InputTest, ViewKeysReachTheWindowPastTheCanvas) {
    int fired = 0;
    QShortcut fit(ViewShortcut(CanvasScaling::kFit), canvas_.get());
    QObject::connect(&fit, &QShortcut::activated, [&] { ++fired; });
    Xdotool({"key", "ctrl+alt+2"});
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(canvas_->hasFocus());
}

// While the canvas has the keys and the pointer rests on it, it holds the X server's
// keyboard too, so a window manager's shortcuts reach it and not the desktop. The
// pointer leaving lets go and coming back takes it again; Ctrl+Alt+0 gives the keyboard
// back (what was held on the host is let go, later keys stay here) until pressed again;
// the focus going lets go.
TEST_F(CanvasX11InputTest, HoldsTheServersKeyboardWhileItHasTheKeysAndThePointer) {
    velmor::test::X11TestClient other;
    ASSERT_TRUE(other.Connected());
    // The canvas sees xdotool's events, and its requests reach the server, once its event
    // loop has run: each state is waited for.
    const auto eventually = [](auto holds) {
        return QTest::qWaitFor(holds, static_cast<int>(kHangLimitMs));
    };
    const auto heldByCanvas = [&] {
        return eventually([&] { return velmor::test::KeyboardHeldByAnother(other.Get()); });
    };
    const auto freeOfCanvas = [&] {
        return eventually([&] { return !velmor::test::KeyboardHeldByAnother(other.Get()); });
    };
    const QPoint centre = canvas_->mapToGlobal(QPoint(200, 100));
    const std::vector<std::string> onCanvas{"mousemove", std::to_string(centre.x()),
                                            std::to_string(centre.y())};
    Xdotool(onCanvas);
    EXPECT_TRUE(eventually([&] { return canvas_->HoldsKeyboardGrab(); }));
    EXPECT_TRUE(heldByCanvas());
    Xdotool({"mousemove", "900", "600"});
    EXPECT_TRUE(eventually([&] { return !canvas_->HoldsKeyboardGrab(); }));
    EXPECT_TRUE(freeOfCanvas());
    Xdotool(onCanvas);
    EXPECT_TRUE(heldByCanvas());

    Xdotool({"key", "ctrl+alt+0", "a", "ctrl+alt+0", "b"});
    EXPECT_TRUE(eventually([&] { return canvas_->KeyboardCaptured(); }));
    // Ctrl and Alt went down before the release key and were let go with it; nothing of
    // "a" or the second chord went out; "b" did.
    EXPECT_EQ(NextKeyOrButton().value, 17u);
    EXPECT_EQ(NextKeyOrButton().value, 18u);
    const InputPacket firstUp = NextKeyOrButton();
    const InputPacket secondUp = NextKeyOrButton();
    EXPECT_EQ(firstUp.msg, 0x101u);
    EXPECT_EQ(secondUp.msg, 0x101u);
    EXPECT_EQ(firstUp.value + secondUp.value, 17u + 18u);
    const InputPacket b = NextKeyOrButton();
    EXPECT_EQ(b.msg, 0x100u);
    EXPECT_EQ(b.value, 66u);

    Xdotool({"key", "ctrl+alt+0"});
    EXPECT_TRUE(eventually([&] { return !canvas_->KeyboardCaptured(); }));
    EXPECT_TRUE(freeOfCanvas());
    Xdotool({"key", "ctrl+alt+0"});
    EXPECT_TRUE(heldByCanvas());
    canvas_->clearFocus();
    EXPECT_TRUE(freeOfCanvas());
}

}  // namespace
}  // namespace velmor::app
