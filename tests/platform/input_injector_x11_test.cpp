#include <gtest/gtest.h>

// After gtest: X.h defines names gtest declares.
#include <X11/X.h>
#include <X11/keysym.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include "platform/input_injector.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_server.h"

namespace velmor::platform {
namespace {

using test::ReceivedInput;
using Kind = ReceivedInput::Kind;

class X11InputInjectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.Started());
        window_ = std::make_unique<test::X11TestWindow>(0, 0, 640, 480);
        ASSERT_TRUE(window_->Ready());
        injector_ = CreateX11InputInjector();
        ASSERT_TRUE(injector_->CanInject());
    }

    std::vector<ReceivedInput> KeyPresses(size_t expected) {
        std::vector<ReceivedInput> presses;
        for (const ReceivedInput& input : window_->WaitForInput(expected * 2)) {
            if (input.kind == Kind::kKeyPress) {
                presses.push_back(input);
            }
        }
        return presses;
    }

    test::XvfbServer xvfb_{800, 600};
    std::unique_ptr<test::X11TestWindow> window_;
    std::unique_ptr<InputInjector> injector_;
};

TEST_F(X11InputInjectorTest, ReportsTheScreenAsDesktopAndMainDisplay) {
    const DesktopGeometry geometry = injector_->Geometry();
    EXPECT_EQ(geometry.desktop.width, 800);
    EXPECT_EQ(geometry.desktop.height, 600);
    EXPECT_EQ(geometry.captured.x, 0);
    EXPECT_EQ(geometry.captured.width, 800);
}

TEST_F(X11InputInjectorTest, MovesThePointerAndPressesButtonsWhereAsked) {
    injector_->MovePointer(123, 45);
    EXPECT_EQ(window_->WaitForPointerAt(123, 45), std::make_pair(123, 45));

    injector_->SetButton(PointerButton::kLeft, true, 10, 20);
    injector_->SetButton(PointerButton::kLeft, false, 10, 20);
    injector_->SetButton(PointerButton::kRight, true, 30, 40);
    injector_->SetButton(PointerButton::kRight, false, 30, 40);
    injector_->SetButton(PointerButton::kMiddle, true, 50, 60);
    injector_->SetButton(PointerButton::kMiddle, false, 50, 60);
    const auto events = window_->WaitForInput(6);
    ASSERT_EQ(events.size(), 6u);
    const struct {
        Kind kind;
        unsigned button;
        int x, y;
    } expected[] = {{Kind::kButtonPress, 1, 10, 20}, {Kind::kButtonRelease, 1, 10, 20},
                    {Kind::kButtonPress, 3, 30, 40}, {Kind::kButtonRelease, 3, 30, 40},
                    {Kind::kButtonPress, 2, 50, 60}, {Kind::kButtonRelease, 2, 50, 60}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(events[i].kind, expected[i].kind) << i;
        EXPECT_EQ(events[i].button, expected[i].button) << i;
        EXPECT_EQ(events[i].x, expected[i].x) << i;
        EXPECT_EQ(events[i].y, expected[i].y) << i;
    }
}

TEST_F(X11InputInjectorTest, ScrollsWithOneWheelClickPerLine) {
    injector_->MovePointer(100, 100);
    injector_->Scroll(WheelAxis::kVertical, 2);
    injector_->Scroll(WheelAxis::kVertical, -1);
    injector_->Scroll(WheelAxis::kHorizontal, 1);
    injector_->Scroll(WheelAxis::kHorizontal, -1);
    injector_->Scroll(WheelAxis::kVertical, 0);
    std::vector<unsigned> pressed;
    for (const ReceivedInput& input : window_->WaitForInput(10)) {
        if (input.kind == Kind::kButtonPress) {
            pressed.push_back(input.button);
        }
    }
    EXPECT_EQ(pressed, (std::vector<unsigned>{4, 4, 5, 7, 6}));
}

TEST_F(X11InputInjectorTest, ModifiersAreRealKeyPresses) {
    ASSERT_TRUE(injector_->SetKey(XK_Shift_L, true));
    ASSERT_TRUE(injector_->SetKey(XK_a, true));
    ASSERT_TRUE(injector_->SetKey(XK_a, false));
    ASSERT_TRUE(injector_->SetKey(XK_Shift_L, false));
    ASSERT_TRUE(injector_->SetKey(XK_a, true));
    ASSERT_TRUE(injector_->SetKey(XK_a, false));
    const auto presses = KeyPresses(3);
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[1].text, "A");
    EXPECT_TRUE(presses[1].state & ShiftMask);
    EXPECT_EQ(presses[2].text, "a");
    EXPECT_FALSE(presses[2].state & ShiftMask);
}

TEST_F(X11InputInjectorTest, LendsASpareKeyToSymbolsTheLayoutLacksUnshifted) {
    // The keypad digits sit on the second level of their keys in the default layout.
    ASSERT_TRUE(injector_->SetKey(XK_KP_1, true));
    ASSERT_TRUE(injector_->SetKey(XK_KP_1, false));
    ASSERT_TRUE(injector_->SetKey(XK_F20, true));
    ASSERT_TRUE(injector_->SetKey(XK_F20, false));
    const auto presses = KeyPresses(2);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].keysym, static_cast<uint64_t>(XK_KP_1));
    EXPECT_EQ(presses[0].text, "1");
    EXPECT_EQ(presses[1].keysym, static_cast<uint64_t>(XK_F20));
}

// A character on a key's Shift level is typed with Shift held; one the layout lacks
// gets a spare key.
TEST_F(X11InputInjectorTest, TypesTextWhateverTheLayout) {
    injector_->TypeText(U"aB\u00e9\u20ac\n");
    std::vector<ReceivedInput> typed;
    for (const ReceivedInput& press : KeyPresses(6)) {
        if (press.keysym != XK_Shift_L) {
            typed.push_back(press);
        }
    }
    ASSERT_EQ(typed.size(), 5u);
    EXPECT_EQ(typed[0].keysym, static_cast<uint64_t>(XK_a));
    EXPECT_EQ(typed[1].keysym, static_cast<uint64_t>(XK_B));
    EXPECT_TRUE(typed[1].state & ShiftMask);
    EXPECT_EQ(typed[2].keysym, static_cast<uint64_t>(XK_eacute));
    EXPECT_EQ(typed[3].keysym, static_cast<uint64_t>(XK_EuroSign));
    EXPECT_EQ(typed[4].keysym, static_cast<uint64_t>(XK_Return));
    EXPECT_FALSE(window_->PointerState() & ShiftMask);
}

TEST_F(X11InputInjectorTest, ReleaseAllLetsGoOfHeldKeysAndButtons) {
    injector_->SetButton(PointerButton::kLeft, true, 5, 5);
    ASSERT_TRUE(injector_->SetKey(XK_Control_L, true));
    ASSERT_TRUE(injector_->SetKey(XK_KP_2, true));
    window_->WaitForInput(3);
    EXPECT_TRUE(window_->PointerState() & Button1Mask);
    EXPECT_TRUE(window_->PointerState() & ControlMask);

    injector_->ReleaseAll();
    const auto events = window_->WaitForInput(6);
    EXPECT_EQ(events.size(), 6u);
    EXPECT_FALSE(window_->PointerState() & (Button1Mask | ControlMask));
    // The lent key went back: the keypad digit is lent afresh and still types a 2.
    ASSERT_TRUE(injector_->SetKey(XK_KP_2, true));
    ASSERT_TRUE(injector_->SetKey(XK_KP_2, false));
    const auto again = window_->WaitForInput(8);
    ASSERT_EQ(again.size(), 8u);
    EXPECT_EQ(again[6].text, "2");
}

// A write to a closed socket fails instead of ending the process while it lives, as in
// the application: Xlib writes to the socket of a server that went away.
class IgnoredBrokenPipes {
  public:
    IgnoredBrokenPipes() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoredBrokenPipes() { std::signal(SIGPIPE, previous_); }
    IgnoredBrokenPipes(const IgnoredBrokenPipes&) = delete;
    IgnoredBrokenPipes& operator=(const IgnoredBrokenPipes&) = delete;

  private:
    void (*previous_)(int);
};

// The X server goes away while one thread types: Xlib then leaves the connection in a
// state in which another thread's request waits for ever. The injector says it can no
// longer inject, and every call from another thread, the injector's going included,
// returns at once.
TEST(X11InputInjectorLossTest, NoCallWaitsOnAServerThatWentAwayUnderAnotherThread) {
    const IgnoredBrokenPipes ignored;
    std::optional<test::XvfbServer> xvfb(std::in_place, 320, 240);
    VELMOR_SKIP_UNLESS(xvfb->Started(), "Xvfb could not be started");
    auto injector = CreateX11InputInjector();
    ASSERT_TRUE(injector->CanInject());
    std::atomic<bool> typing{true};
    std::atomic<int> words{0};
    std::thread typist([&] {
        // Held keys and a lent one give the release below something to tell the server.
        injector->SetKey(XK_Shift_L, true);
        while (typing) {
            injector->TypeText(U"typed \u20ac ");
            ++words;
        }
    });
    ASSERT_TRUE(test::WaitUntil([&] { return words > 3; }));
    xvfb.reset();
    // Only the typist uses the server: it is the thread that finds it gone.
    EXPECT_TRUE(test::WaitUntil([&] { return !injector->CanInject(); }));
    typing = false;
    typist.join();

    // On a thread of its own, so a call that hangs fails the test rather than holding it.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([returned, injector = std::move(injector)]() mutable {
        injector->ReleaseAll();
        injector->MovePointer(1, 1);
        injector->SetKey(XK_a, true);
        injector->TypeText(U"more");
        injector->SetLocks({true, true});
        injector.reset();
        *returned = true;
    }).detach();
    EXPECT_TRUE(test::WaitUntil([&] { return returned->load(); }))
        << "a call waited on the server that went away";
}

}  // namespace
}  // namespace velmor::platform
