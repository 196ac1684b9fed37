// What a person sees of a session and of the dashboards around it, judged from the
// screens: texts readable in both themes and true to what the host asks, a password form
// that says beside its field why it refuses, the tab named with the host's ID, and the
// view keys working while the tab has the keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

using ScenarioViewTest = ScenarioTestBase;

constexpr const char* kUnattendedPassword = "tide-tables-82";
// The menu bar and the tab strip under it, at the top of the window.
constexpr int kTopBands = 110;

TEST_F(ScenarioViewTest, ASessionTabIsNamedReadableAndReachableToItsEdges) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    // A in the light theme, B in the dark one.
    ASSERT_TRUE(machineA.SetDefault("UiTheme", "0"));
    ASSERT_TRUE(machineB.SetDefault("UiTheme", "1"));
    ASSERT_NO_FATAL_FAILURE(scenario.StartTogether({{machineA, a}, {machineB, b}}));

    // B, dark: what is typed into the dial field can be read, and so can its
    // placeholder, by which the field is found.
    const ScreenRect contentB = ContentOf(machineB, b.window);
    const auto fieldB = WaitForWord(machineB, "9-digit", contentB);
    ASSERT_TRUE(fieldB.has_value()) << "B's dial field cannot be found:\n"
                                    << machineB.ReadText(contentB);
    ASSERT_TRUE(machineB.Click(fieldB->x, fieldB->y));
    // Digits that differ from their neighbours: the recogniser merges a run of narrow
    // ones ("111" read as "11") in the field's font, which an ID a run draws may hold.
    const std::string number = "240586379";
    ASSERT_TRUE(machineB.Type(number));
    // The field alone, from its left edge (the placeholder's first word starts there).
    const ScreenRect fieldArea{fieldB->x - 60, fieldB->y - 16, 300, 32};
    const std::string typed = PollUntil(
        [&] { return machineB.ReadDigits(fieldArea); },
        [&](const std::string& digits) { return digits.find(number) != std::string::npos; },
        kHangLimit);
    EXPECT_NE(typed.find(number), std::string::npos) << "read in B's dial field: " << typed;
    machineA.SaveScreenshot("dashboard-light");
    machineB.SaveScreenshot("dashboard-dark");

    // B's Settings say what a caller needs without a password: the access code.
    ASSERT_TRUE(ClickWord(machineB, "Settings", MenuColumnOf(machineB, b.window)));
    const std::string settings = WaitForText(machineB, "access code", contentB);
    EXPECT_NE(settings.find("access code"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("waits for someone"), std::string::npos) << settings;
    // A password too short keeps the form open and says why beside its field, in the
    // form, where it is seen.
    ASSERT_TRUE(ClickWord(machineB, "unattended", contentB));
    ASSERT_TRUE(WaitForWord(machineB, "REPEAT", WholeScreenOf(machineB)).has_value());
    ASSERT_TRUE(machineB.Type("short1"));
    ASSERT_TRUE(machineB.PressKey("Tab"));
    ASSERT_TRUE(machineB.Type("short1"));
    ASSERT_TRUE(machineB.PressKey("Return"));
    const std::string form = WaitForText(machineB, "must", WholeScreenOf(machineB));
    machineB.SaveScreenshot("password-too-short");
    EXPECT_NE(form.find("must"), std::string::npos) << "no reason shown:\n" << form;
    EXPECT_NE(form.find("REPEAT"), std::string::npos) << "the form closed:\n" << form;
    ASSERT_TRUE(machineB.PressKey("Escape"));
    // The answer to "Check for updates" shows over the window, not below the page's fold.
    ASSERT_TRUE(ClickWord(machineB, "updates", contentB));
    const std::string answer =
        PollUntil([&] { return machineB.ReadText(WholeScreenOf(machineB)); },
                  [](const std::string& text) {
                      return text.find("Could not check") != std::string::npos ||
                             text.find("up to date") != std::string::npos;
                  },
                  kHangLimit);
    machineB.SaveScreenshot("update-answer");
    EXPECT_TRUE(answer.find("Could not check") != std::string::npos ||
                answer.find("up to date") != std::string::npos)
        << "no answer in sight:\n"
        << answer;
    ASSERT_TRUE(machineB.PressKey("Return"));
    ASSERT_TRUE(ClickWord(machineB, "Dashboard", MenuColumnOf(machineB, b.window)));
    ASSERT_NO_FATAL_FAILURE(SetUnattendedPassword(machineB, b, kUnattendedPassword));

    // A, its window filling its screen, dials B and answers with a wrong code: once the
    // card is closed, the status line says why the dial failed, not its search.
    ASSERT_NO_FATAL_FAILURE(FillScreenWith(machineA, a));
    const ScreenRect contentA = ContentOf(machineA, a.window);
    const auto fieldA = WaitForWord(machineA, "9-digit", contentA);
    ASSERT_TRUE(fieldA.has_value());
    ASSERT_NO_FATAL_FAILURE(DialWithPassword(machineA, a, b.deviceId, "wrong-guess-00"));
    ASSERT_FALSE(WaitForText(machineA, "Wrong access code", contentA).empty());
    ASSERT_TRUE(ClickWord(machineA, "Close", contentA));
    const std::string statusLine =
        PollUntil([&] { return machineA.ReadText(contentA); },
                  [](const std::string& text) {
                      return text.find("Close") == std::string::npos &&
                             text.find("Wrong access code") != std::string::npos;
                  },
                  kHangLimit);
    machineA.SaveScreenshot("wrong-code-status-line");
    EXPECT_NE(statusLine.find("Wrong access code"), std::string::npos) << statusLine;
    EXPECT_EQ(statusLine.find("Searching"), std::string::npos) << statusLine;

    // A dials again, over the ID the field still holds; the password window asks for
    // what the person may hold.
    ASSERT_TRUE(machineA.Click(fieldA->x, fieldA->y));
    ASSERT_TRUE(machineA.PressKey("ctrl+a"));
    ASSERT_TRUE(machineA.Type(b.deviceId));
    ASSERT_TRUE(machineA.PressKey("Tab"));
    ASSERT_TRUE(machineA.PressKey("Return"));
    const std::string prompt =
        machineA.WaitForWindowTitled("Velmor Remote - password required", kHangLimit);
    ASSERT_FALSE(prompt.empty());
    const ScreenRect promptArea = machineA.WindowRect(prompt);
    const std::string asked = WaitForText(machineA, "unattended", promptArea);
    EXPECT_NE(asked.find("access code or unattended"), std::string::npos) << asked;
    machineA.SaveScreenshot("password-asked");
    ASSERT_TRUE(machineA.WaitForKeyboardIn(prompt, kHangLimit));
    ASSERT_TRUE(machineA.Type(kUnattendedPassword));
    ASSERT_TRUE(machineA.PressKey("Return"));
    ASSERT_NE(
        machineA.WaitForLog("Opening the session tab", kHangLimit).find("Opening the session tab"),
        std::string::npos);

    // The session went direct: B also waited at the relay, in vain, and its activity
    // pane does not tell of a relay nobody came through.
    const std::string logB = machineB.WaitForLog("No viewer came through the relay", kHangLimit);
    EXPECT_NE(logB.find("No viewer came through the relay"), std::string::npos);
    EXPECT_EQ(logB.find("[APP-LOG] [*] Connecting to Cloud Relay"), std::string::npos) << logB;

    // The tab names B by its ID.
    ScreenRect windowA = machineA.WindowRect(a.window);
    const ScreenRect strip{windowA.x, windowA.y, windowA.width - 300, kTopBands};
    const std::string tabText = PollUntil(
        [&] { return machineA.ReadDigits(strip); },
        [&](const std::string& digits) { return digits.find(b.deviceId) != std::string::npos; },
        kHangLimit);
    EXPECT_NE(tabText.find(b.deviceId), std::string::npos) << "A's tab strip reads " << tabText;

    // With the tab's canvas holding the keyboard (a click on B's bare desktop, right of
    // B's window), Ctrl+Alt+1 shows B at 1:1.
    ASSERT_TRUE(
        machineA.Click(windowA.x + windowA.width / 2 + 560, windowA.y + windowA.height - 4));
    ASSERT_TRUE(machineA.PressKey("ctrl+alt+1"));
    EXPECT_TRUE(WaitForScreenOn(machineA, machineB, kHangLimit).has_value())
        << "Ctrl+Alt+1 did not show B's screen pixel for pixel";
    machineA.SaveScreenshot("session-tab");

    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kUnattendedPassword);
    }
}

}  // namespace
}  // namespace velmor::test
