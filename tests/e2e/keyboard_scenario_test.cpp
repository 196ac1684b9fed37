// Where A's keys go while A works in a session tab: every key and combination to B, the
// window manager's shortcuts included, until the release key gives the keyboard back;
// after a menu the keys still reach B; and a quit that would end sessions asks first.
#include <gtest/gtest.h>

#include <QByteArray>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/desktop_shortcuts.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"
#include "tests/e2e/text_window_on_b.h"
#include "tests/support/wait_until.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKeyboardTestPassword = "quiet-orchard-35";
// Its own title names the question; a window title is looked up as a pattern, so it
// holds no pattern signs.
constexpr const char* kQuitQuestion = "Velmor Remote - quit";

bool PressedOnB(const std::vector<KeyEventOnB>& events, int keycode) {
    for (const KeyEventOnB& event : events) {
        if (event.press && event.keycode == keycode)
            return true;
    }
    return false;
}

// Gives the keyboard to the X window `id`, as a window manager does on a click. (Asked
// to wait for the change, xdotool waits for ever when the window has the focus already.)
void FocusWindow(const ScenarioMachine& machine, const std::string& id) {
    machine.Run("xdotool windowfocus " + id, kHangLimit);
    EXPECT_TRUE(machine.WaitForKeyboardIn(id, kHangLimit))
        << machine.Name() << ": window " << id << " never got the keyboard";
}

// Answers every note the application shows over its main window `mainWindow` with its
// default button.
void PutAwayNotes(ScenarioMachine& machine, const std::string& mainWindow) {
    const std::string search =
        "xdotool search --onlyvisible --pid " + std::to_string(machine.App().Pid());
    std::istringstream ids(machine.Run(search, kHangLimit));
    std::string id;
    while (std::getline(ids, id)) {
        if (!id.empty() && id != mainWindow) {
            ASSERT_NO_FATAL_FAILURE(FocusWindow(machine, id));
            ASSERT_TRUE(machine.PressKey("Return"));
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return machine.Run(search, kHangLimit) == mainWindow + "\n"; },
                          kHangLimit, 200ms))
        << machine.Name() << " still shows a note";
}

bool MovePointer(const ScenarioMachine& machine, int x, int y) {
    machine.Run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y),
                kHangLimit);
    const std::optional<ScreenPoint> at = machine.Pointer();
    return at && at->x == x && at->y == y;
}

// A's session tab shows B at 1:1 with B's text window in it, and A has clicked into
// that window's field: the tab's picture has the keyboard.
class ScenarioKeyboardTest : public ScenarioTestBase {
  protected:
    void OpenTabOnTextWindow() {
        ScenarioMachine& machineA = scenario_->a;
        ScenarioMachine& machineB = scenario_->b;
        ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(*scenario_, a_, b_, kKeyboardTestPassword));
        textWindow_ = std::make_unique<TextWindowOnB>(machineB);
        ASSERT_TRUE(textWindow_->Started());
        const auto field = WaitForWord(machineB, "Type", TextWindowOnB::kArea);
        ASSERT_TRUE(field.has_value()) << "B shows no text window";
        ASSERT_NO_FATAL_FAILURE(ShowTabOneToOne(machineA, a_));
        const auto bOnA = WaitForScreenOn(machineA, machineB, kHangLimit);
        ASSERT_TRUE(bOnA.has_value()) << "A's tab never showed B's text window at 1:1";
        fieldOnA_ = {bOnA->x + field->x, bOnA->y + field->y};
        ASSERT_TRUE(machineA.Click(fieldOnA_.x, fieldOnA_.y));
    }

    void QuitBoth() {
        for (ScenarioMachine* machine : {&scenario_->a, &scenario_->b}) {
            QuitKeepingTheSecret(*machine, kKeyboardTestPassword);
        }
    }

    StartedMachine a_, b_;
    std::unique_ptr<TextWindowOnB> textWindow_;
    // Where B's text field lies on A's screen.
    ScreenPoint fieldOnA_;
};

TEST_F(ScenarioKeyboardTest, TheTabKeepsEveryKeyUntilItsReleaseKeyAndQuittingAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(OpenTabOnTextWindow());
    ScenarioMachine& machineA = scenario_->a;
    ScenarioMachine& machineB = scenario_->b;
    const TextWindowOnB& textWindow = *textWindow_;
    DesktopShortcuts desktop(machineA.Display());
    ASSERT_TRUE(desktop.Ready()) << "A's desktop shortcuts could not be held";

    // The tab holds A's whole keyboard: Alt+Tab and Alt+F4 go to B, not to A's desktop,
    // and A keeps running.
    EXPECT_TRUE(WaitUntil([&] { return desktop.KeyboardHeldByAnother(); }, kHangLimit, 100ms))
        << "A's tab does not hold the keyboard";
    const size_t before = textWindow.Keys().size();
    ASSERT_TRUE(machineA.PressKey("alt+Tab"));
    ASSERT_TRUE(machineA.PressKey("alt+F4"));
    const int tabOnB = KeycodeOf(machineB.Display(), "Tab");
    const int f4OnB = KeycodeOf(machineB.Display(), "F4");
    const std::vector<KeyEventOnB> keys =
        textWindow.WaitForKeysAfter(before, [&](const std::vector<KeyEventOnB>& events) {
            return PressedOnB(events, tabOnB) && PressedOnB(events, f4OnB);
        });
    EXPECT_TRUE(PressedOnB(keys, tabOnB)) << "Alt+Tab never reached B";
    EXPECT_TRUE(PressedOnB(keys, f4OnB)) << "Alt+F4 never reached B";
    EXPECT_EQ(desktop.AltTabsTaken(), 0) << "A's desktop took Alt+Tab";
    EXPECT_EQ(desktop.AltF4sTaken(), 0) << "A's desktop took Alt+F4";
    ASSERT_TRUE(machineA.App().Running()) << "Alt+F4 ended A's application";
    machineA.SaveScreenshot("keys-held");

    // In a window, the pointer leaving the picture leaves the keyboard to the desktop,
    // and coming back takes it again.
    const ScreenRect windowA = machineA.WindowRect(a_.window);
    ASSERT_TRUE(MovePointer(machineA, windowA.x + windowA.width / 2, windowA.y + 12));
    EXPECT_TRUE(WaitUntil([&] { return !desktop.KeyboardHeldByAnother(); }, kHangLimit, 100ms))
        << "the pointer left the picture, but A's tab still holds the keyboard";
    ASSERT_TRUE(MovePointer(machineA, fieldOnA_.x, fieldOnA_.y));
    EXPECT_TRUE(WaitUntil([&] { return desktop.KeyboardHeldByAnother(); }, kHangLimit, 100ms))
        << "the pointer came back, but A's tab did not take the keyboard again";

    // Ctrl+Alt+0 gives the keyboard back without a mouse: the desktop's Alt+F4 closes A's
    // window again, and with a session open A asks before quitting, naming B.
    ASSERT_TRUE(machineA.PressKey("ctrl+alt+0"));
    EXPECT_TRUE(WaitUntil([&] { return !desktop.KeyboardHeldByAnother(); }, kHangLimit, 100ms))
        << "Ctrl+Alt+0 did not give the keyboard back";
    ASSERT_TRUE(machineA.PressKey("alt+F4"));
    EXPECT_TRUE(WaitUntil([&] { return desktop.AltF4sTaken() == 1; }, kHangLimit, 100ms))
        << "A's desktop never got Alt+F4 after the release key";
    const std::string question = machineA.WaitForWindowTitled(kQuitQuestion, kHangLimit);
    ASSERT_FALSE(question.empty()) << "closing A's window with a session open did not ask";
    const ScreenRect questionArea = machineA.WindowRect(question);
    const std::string asked = WaitForText(machineA, "Viewing", questionArea);
    EXPECT_NE(asked.find("Viewing"), std::string::npos) << asked;
    const std::string digits = PollUntil(
        [&] { return machineA.ReadDigits(questionArea); },
        [&](const std::string& read) { return read.find(b_.deviceId) != std::string::npos; },
        kHangLimit);
    EXPECT_NE(digits.find(b_.deviceId), std::string::npos) << "the question reads " << asked;
    machineA.SaveScreenshot("quit-asked");
    ASSERT_TRUE(machineA.PressKey("Escape"));
    EXPECT_TRUE(WaitUntil([&] { return machineA.WaitForWindowTitled(kQuitQuestion, 1s).empty(); },
                          kHangLimit, 200ms));
    EXPECT_TRUE(machineA.App().Running()) << "A quit although the question was turned down";

    // B, being viewed, asks too on Ctrl+Q, and says who views it. B first puts away
    // the note that setting its password left open, as a person would.
    ASSERT_NO_FATAL_FAILURE(PutAwayNotes(machineB, b_.window));
    ASSERT_NO_FATAL_FAILURE(FocusWindow(machineB, b_.window));
    ASSERT_TRUE(machineB.PressKey("ctrl+q"));
    const std::string questionOnB = machineB.WaitForWindowTitled(kQuitQuestion, kHangLimit);
    ASSERT_FALSE(questionOnB.empty()) << "Ctrl+Q on B with a viewer did not ask";
    const std::string askedOnB =
        WaitForText(machineB, "Viewed by", machineB.WindowRect(questionOnB));
    EXPECT_NE(askedOnB.find("Viewed by"), std::string::npos) << askedOnB;
    machineB.SaveScreenshot("quit-asked");

    QuitBoth();
}

TEST_F(ScenarioKeyboardTest, KeysStillReachTheHostAfterASessionMenuCommand) {
    ASSERT_NO_FATAL_FAILURE(OpenTabOnTextWindow());
    ScenarioMachine& machineA = scenario_->a;
    const TextWindowOnB& textWindow = *textWindow_;

    // View, Fit: the picture changes, and what A types next still lands in B's field.
    ASSERT_NO_FATAL_FAILURE(ChooseSessionMenuEntry(machineA, a_, 0, 1));
    ASSERT_FALSE(
        machineA.WaitForLog("View: fit to window", kHangLimit).find("View: fit to window") ==
        std::string::npos);
    const size_t before = textWindow.Keys().size();
    ASSERT_TRUE(machineA.Type("after the menu"));
    const std::string typed =
        TypedOnB(textWindow.WaitForKeysAfter(before, [](const std::vector<KeyEventOnB>& events) {
            return TypedOnB(events).find("after the menu") != std::string::npos;
        }));
    EXPECT_NE(typed.find("after the menu"), std::string::npos)
        << "keys typed after the menu did not reach B, which got \"" << typed << '"';
    machineA.SaveScreenshot("typed-after-menu");

    QuitBoth();
}

}  // namespace
}  // namespace velmor::test
