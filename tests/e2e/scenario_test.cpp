#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/confusable_identities.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using ScenarioTest = ScenarioTestBase;

using namespace std::chrono_literals;

// What the identity block shows, read the way a person takes it: the ID and the access
// code as the recogniser reads their lines for digits, the exact values from the
// window's own copy buttons, and the column's text for its status line.
struct IdentityBlock {
    std::string shownId;
    std::string shownCode;
    std::string copiedId;
    std::string copiedCode;
    std::string text;
};

// Reads the identity block of the machine's window until its ID line reads `deviceId`,
// its code line six digits and its column "Ready to accept" (bounded), saves the screen
// as the step's screenshot, then copies both values from their buttons.
IdentityBlock ReadIdentityBlock(ScenarioMachine& machine, const StartedMachine& started,
                                const std::string& step) {
    const ScreenRect window = machine.WindowRect(started.window);
    const ScreenRect column{window.x, window.y, std::min(240, window.width), window.height};
    const auto read = [&] {
        return IdentityBlock{machine.ReadDigitLine(IdLineOf(machine, started.window)),
                             machine.ReadDigitLine(AccessCodeLineOf(machine, started.window)),
                             {},
                             {},
                             machine.ReadText(column)};
    };
    const auto complete = [&started](const IdentityBlock& block) {
        return block.shownId == started.deviceId && block.shownCode.size() == 6 &&
               block.text.find("Ready to accept") != std::string::npos;
    };
    IdentityBlock block = PollUntil(read, complete, kHangLimit);
    EXPECT_FALSE(machine.SaveScreenshot(step).empty());
    block.copiedId = CopyIdFromWindow(machine, started.window);
    block.copiedCode = CopyAccessCodeFromWindow(machine, started.window);
    return block;
}

// The last line the log holds.
std::string LastLine(const std::string& log) {
    const size_t end = log.find_last_not_of('\n');
    if (end == std::string::npos) {
        return {};
    }
    const size_t start = log.rfind('\n', end);
    return log.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// Both machines show who they are (step 1) and quit as a service manager stops them
// (step 9): an orderly shutdown, nothing left running, and no secret in any log.
void ShowTheirIdentityAndQuitInOrder(TwoMachineScenario& scenario, StartedMachine& a,
                                     StartedMachine& b) {
    EXPECT_NE(a.deviceId, b.deviceId);
    for (auto [machine, started] : {std::pair{&scenario.a, &a}, std::pair{&scenario.b, &b}}) {
        const IdentityBlock block = ReadIdentityBlock(*machine, *started, "1-started");
        EXPECT_EQ(block.shownId, started->deviceId)
            << machine->Name() << "'s window does not show its ID:\n"
            << block.text;
        EXPECT_EQ(block.copiedId, started->deviceId) << machine->Name();
        EXPECT_NE(block.text.find("Ready to accept"), std::string::npos) << block.text;
        started->accessCode = block.copiedCode;
        EXPECT_EQ(started->accessCode.size(), 6u) << machine->Name();
        EXPECT_EQ(block.shownCode, started->accessCode) << machine->Name();
    }

    for (ScenarioMachine* machine : {&scenario.a, &scenario.b}) {
        EXPECT_EQ(machine->Terminate(kHangLimit), 0) << machine->Name() << " did not quit in order";
        EXPECT_EQ(machine->ProcessesLeft(), "") << machine->Name();
        const std::string log = machine->Log();
        EXPECT_NE(log.find("[APP] Termination signal received; quitting."), std::string::npos)
            << log;
        EXPECT_NE(LastLine(log).find("Velmor Remote Linux Application Terminating."),
                  std::string::npos)
            << log;
        const std::string logs = machine->AllLogs();
        for (const StartedMachine* started : {&a, &b}) {
            const std::string& code = started->accessCode;
            if (code.size() == 6) {
                EXPECT_EQ(logs.find(code), std::string::npos) << machine->Name();
                EXPECT_EQ(logs.find(code.substr(0, 3) + " " + code.substr(3)), std::string::npos)
                    << machine->Name();
            }
        }
    }
}

// The two machines come up as a person finds them (each window shows the ID its log
// names, and both are registered with the server through their routers), whatever IDs
// they draw, and quit in order.
TEST_F(ScenarioTest, BothMachinesStartShowTheirIdentityAndQuitInOrder) {
    TwoMachineScenario& scenario = *scenario_;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(scenario.StartTogether({{scenario.a, a}, {scenario.b, b}}));
    ShowTheirIdentityAndQuitInOrder(scenario, a, b);
}

// The same with IDs made only of the digits a recogniser confuses, from device keys an
// earlier run left in each home: the window shows every digit and the copy button gives
// the ID exactly.
TEST_F(ScenarioTest, MachinesWhoseIdsHoldOnlyLookAlikeDigitsShowThemWhole) {
    TwoMachineScenario& scenario = *scenario_;
    ASSERT_TRUE(scenario.a.StoreDeviceKey(BytesOfHex(kConfusableIdentityA.keyHex)));
    ASSERT_TRUE(scenario.b.StoreDeviceKey(BytesOfHex(kConfusableIdentityB.keyHex)));
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(scenario.StartTogether({{scenario.a, a}, {scenario.b, b}}));
    ASSERT_EQ(a.deviceId, kConfusableIdentityA.deviceId) << "A did not take its stored key";
    ASSERT_EQ(b.deviceId, kConfusableIdentityB.deviceId) << "B did not take its stored key";
    ShowTheirIdentityAndQuitInOrder(scenario, a, b);
}

}  // namespace
}  // namespace velmor::test
