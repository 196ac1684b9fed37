#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using ScenarioTest = ScenarioTestBase;

using namespace std::chrono_literals;

std::string AccessCodeIn(const std::string& columnText) {
    const std::regex code(R"(ACCESS CODE\s+(\d{3}) ?(\d{3}))");
    std::smatch found;
    return std::regex_search(columnText, found, code) ? found[1].str() + found[2].str()
                                                      : std::string();
}

// What the menu column shows: its text, and its digits read on their own, which reads an
// ID more surely than picking it out of the text.
struct IdentityBlock {
    std::string text;
    std::string digits;
};

// Reads the menu column of the machine's window until it shows `deviceId`, its access
// code and "Ready to accept" (bounded), and saves the screen as the step's screenshot;
// returns what was read last.
IdentityBlock ReadIdentityBlock(ScenarioMachine& machine, const StartedMachine& started,
                                const std::string& step) {
    const ScreenRect window = machine.WindowRect(started.window);
    const ScreenRect column{window.x, window.y, std::min(240, window.width), window.height};
    const auto read = [&] {
        return IdentityBlock{machine.ReadText(column), machine.ReadDigits(column)};
    };
    const auto complete = [&started](const IdentityBlock& block) {
        return block.digits.find(started.deviceId) != std::string::npos &&
               AccessCodeIn(block.text).size() == 6 &&
               block.text.find("Ready to accept") != std::string::npos;
    };
    IdentityBlock block = read();
    for (int attempt = 0; attempt < 20 && !complete(block); ++attempt) {
        std::this_thread::sleep_for(500ms);
        block = read();
    }
    EXPECT_FALSE(machine.SaveScreenshot(step).empty());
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

// The two machines come up as a person finds them (each window shows the ID its log
// names, and both are registered with the server through their routers) and quit as
// a service manager stops them: an orderly shutdown, nothing left running, and no
// secret in any log.
TEST_F(ScenarioTest, BothMachinesStartShowTheirIdentityAndQuitInOrder) {
    TwoMachineScenario& scenario = *scenario_;

    // Step 1: both start and show who they are.
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(scenario.Start(scenario.a, a));
    ASSERT_NO_FATAL_FAILURE(scenario.Start(scenario.b, b));
    EXPECT_NE(a.deviceId, b.deviceId);
    for (auto [machine, started] : {std::pair{&scenario.a, &a}, std::pair{&scenario.b, &b}}) {
        const IdentityBlock column = ReadIdentityBlock(*machine, *started, "1-started");
        EXPECT_NE(column.digits.find(started->deviceId), std::string::npos)
            << machine->Name() << "'s window does not show " << started->deviceId << ":\n"
            << column.text << "\ndigits: " << column.digits;
        EXPECT_NE(column.text.find("Ready to accept"), std::string::npos) << column.text;
        started->accessCode = AccessCodeIn(column.text);
        EXPECT_EQ(started->accessCode.size(), 6u) << column.text;
    }

    // Step 9: both quit on SIGTERM.
    for (ScenarioMachine* machine : {&scenario.a, &scenario.b}) {
        EXPECT_EQ(machine->Terminate(60s), 0) << machine->Name() << " did not quit in order";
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

}  // namespace
}  // namespace velmor::test
