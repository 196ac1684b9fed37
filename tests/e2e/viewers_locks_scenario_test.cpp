// Two viewers type on B, each under its own Caps Lock, and one leaving changes nothing
// for the other: B's Caps Lock is on when A and C, both with theirs off, come; A leaves
// while C stays and types on; once C is gone too, B's Caps Lock is on again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"
#include "tests/e2e/text_window_on_b.h"

namespace velmor::test {
namespace {

constexpr const char* kLocksPassword = "amber-meadow-71";
constexpr const char* kBackAsBefore = "[INPUT] Caps Lock on and Num Lock off again, as before";

using ScenarioViewersLocksTest = ScenarioTestBase;

// The viewer shows B at 1:1 and clicks into B's text field: its tab takes the keyboard.
void ClickIntoTheField(ScenarioMachine& viewer, const StartedMachine& started,
                       const ScenarioMachine& machineB, const ScreenPoint& field) {
    ASSERT_NO_FATAL_FAILURE(ShowTabOneToOne(viewer, started));
    const std::optional<ScreenPoint> bOnViewer = WaitForScreenOn(viewer, machineB, kHangLimit);
    ASSERT_TRUE(bOnViewer.has_value()) << viewer.Name() << "'s tab never showed B at 1:1";
    ASSERT_TRUE(viewer.Click(bOnViewer->x + field.x, bOnViewer->y + field.y));
}

// What B's field gets of the viewer's keys a, b and c.
std::string TypeAbc(const ScenarioMachine& viewer, const TextWindowOnB& textWindow) {
    const size_t before = textWindow.Keys().size();
    for (const char* key : {"a", "b", "c"}) {
        EXPECT_TRUE(viewer.PressKey(key));
    }
    return TypedOnB(textWindow.WaitForKeysAfter(
        before, [](const std::vector<KeyEventOnB>& keys) { return TypedOnB(keys).size() >= 3; }));
}

TEST_F(ScenarioViewersLocksTest, CKeepsTypingUnderItsOwnCapsLockAfterALeaves) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    ScenarioMachine& machineC = scenario.AddMachine("C", 1600, 1000);
    ASSERT_EQ(machineC.NotStarted(), "");
    StartedMachine a, b, c;
    ASSERT_NO_FATAL_FAILURE(scenario.StartTogether({{machineA, a}, {machineB, b}}));
    ASSERT_NO_FATAL_FAILURE(SetUnattendedPassword(machineB, b, kLocksPassword));
    // B's user takes note of the password's message and switches Caps Lock on.
    ASSERT_TRUE(ClickWord(machineB, "OK", WholeScreenOf(machineB)));
    ASSERT_TRUE(machineB.PressKey("Caps_Lock"));
    const TextWindowOnB textWindow(machineB);
    ASSERT_TRUE(textWindow.Started());
    const auto field = WaitForWord(machineB, "Type", TextWindowOnB::kArea);
    ASSERT_TRUE(field.has_value()) << "B shows no text window";

    // Each viewer dials B, clicks into B's text field in its tab and types there.
    const auto joinAndType = [&](ScenarioMachine& viewer, StartedMachine& started) {
        ASSERT_NO_FATAL_FAILURE(FillScreenWith(viewer, started));
        ASSERT_NO_FATAL_FAILURE(DialWithPassword(viewer, started, b.deviceId, kLocksPassword));
        ASSERT_TRUE(Contains(viewer.WaitForLog("Opening the session tab", kHangLimit),
                             "Opening the session tab"))
            << "B never accepted " << viewer.Name();
        ASSERT_NO_FATAL_FAILURE(ClickIntoTheField(viewer, started, machineB, *field));
        EXPECT_EQ(TypeAbc(viewer, textWindow), "abc") << viewer.Name() << " typed on B";
    };
    ASSERT_NO_FATAL_FAILURE(joinAndType(machineA, a));
    ASSERT_NO_FATAL_FAILURE(scenario.Start(machineC, c));
    ASSERT_NO_FATAL_FAILURE(joinAndType(machineC, c));
    machineB.SaveScreenshot("both-typed");

    ASSERT_NO_FATAL_FAILURE(CloseFirstTab(machineA, a));
    ASSERT_TRUE(Contains(machineB.WaitForLog("session teardown complete", kHangLimit),
                         "session teardown complete"))
        << "B never let A go";
    EXPECT_EQ(TypeAbc(machineC, textWindow), "abc") << "C typed on B after A left";
    machineB.SaveScreenshot("c-typed-after-a-left");

    ASSERT_NO_FATAL_FAILURE(CloseFirstTab(machineC, c));
    EXPECT_TRUE(Contains(machineB.WaitForLog(kBackAsBefore, kHangLimit), kBackAsBefore))
        << "B's Caps Lock did not return once both left";
    for (ScenarioMachine* machine : {&machineA, &machineB, &machineC}) {
        EXPECT_EQ(machine->Terminate(kHangLimit), 0) << machine->Name();
    }
}

}  // namespace
}  // namespace velmor::test
