// A's router gives every outgoing flow a random public port, so no punch can reach B:
// the same dial a person makes still brings B's screen into A's tab, through the relay
// on the signalling server, and the picture holds as it does on a direct path.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRelayUnattendedPassword = "tidal-lantern-83";

class ScenarioRelayTest : public ScenarioTestBase {
  protected:
    void SetUp() override { SetUpOn(kRelayPath); }
};

// Whether the machine's connection history records a session with `deviceId` reached
// through the relay: its lines are "when<TAB>target<TAB>outcome<TAB>seconds", the relay's
// outcome 2.
bool HistoryHasRelaySessionWith(const std::string& history, const std::string& deviceId) {
    std::istringstream lines(history);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream parts(line);
        std::string when, target, outcome;
        if (std::getline(parts, when, '\t') && std::getline(parts, target, '\t') &&
            std::getline(parts, outcome, '\t') && target.find(deviceId) != std::string::npos &&
            outcome == "2") {
            return true;
        }
    }
    return false;
}

// The machine's established connections to the relay's port on the signalling server.
std::string RelayConnections(const ScenarioMachine& machine) {
    const std::string relay = std::string(NatNetwork::kServerAddress) + ":9880";
    std::istringstream lines(machine.EstablishedConnections());
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(relay) != std::string::npos) {
            found += line + "\n";
        }
    }
    return found;
}

TEST_F(ScenarioRelayTest, TheSameDialReachesBThroughTheRelayWhenPunchingCannotWork) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kRelayUnattendedPassword));

    // Both ends name the relay, and the session's connection runs to the relay's port.
    const std::string logA =
        machineA.WaitForLog("Joined the relay; starting as VIEWER", kHangLimit);
    EXPECT_NE(logA.find("Joined the relay; starting as VIEWER"), std::string::npos) << logA;
    EXPECT_EQ(logA.find("SUCCESS direct"), std::string::npos) << logA;
    const std::string logB = machineB.WaitForLog("Relay paired! Starting as HOST", kHangLimit);
    EXPECT_NE(logB.find("Relay paired! Starting as HOST"), std::string::npos) << logB;
    for (const ScenarioMachine* machine : {&machineA, &machineB}) {
        const std::string connections =
            PollUntil([machine] { return RelayConnections(*machine); },
                      [](const std::string& found) { return !found.empty(); }, kHangLimit);
        EXPECT_NE(connections, "") << machine->Name() << " holds no connection to the relay";
    }
    const std::string history = PollUntil(
        [&] { return ReadFile(machineA.Home() / ".local/share/Velmor/connection_history.txt"); },
        [&](const std::string& text) { return HistoryHasRelaySessionWith(text, b.deviceId); },
        kHangLimit);
    EXPECT_TRUE(HistoryHasRelaySessionWith(history, b.deviceId)) << history;

    // A's tab, at 1:1, holds B's whole screen pixel for pixel, as on a direct path.
    ASSERT_NO_FATAL_FAILURE(ShowTabOneToOne(machineA, a));
    const std::optional<ScreenPoint> bOnA = WaitForScreenOn(machineA, machineB, kHangLimit);
    machineA.SaveScreenshot("7-connected-through-relay");
    machineB.SaveScreenshot("7-connected-through-relay");
    EXPECT_TRUE(bOnA.has_value()) << "A's tab never held B's screen at 1:1";

    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kRelayUnattendedPassword);
    }
}

}  // namespace
}  // namespace velmor::test
