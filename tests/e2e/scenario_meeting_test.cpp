// Step 6 of the two-machine scenario: B hosts a meeting and A joins it with its camera.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/meeting_steps.h"
#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

using ScenarioMeetingTest = ScenarioTestBase;

// Chat goes both ways, A's camera tile on B shows A's picture, and both rooms list
// both people.
TEST_F(ScenarioMeetingTest, BHostsAMeetingAndAJoinsWithItsCamera) {
    TwoMachineScenario& scenario = *scenario_;
    MeetingPerson host{scenario.b, {}, "Bruno"};
    MeetingPerson guest{scenario.a, {}, "Alice"};
    scenario.a.SetEnvironment("VELMOR_TEST_CAMERA_ID", std::to_string(kCameraIdA));
    scenario.b.SetEnvironment("VELMOR_TEST_CAMERA_ID", std::to_string(kCameraIdB));
    for (MeetingPerson* person : {&host, &guest}) {
        ASSERT_NO_FATAL_FAILURE(scenario.Start(person->machine, person->started));
        ASSERT_NO_FATAL_FAILURE(EnterName(*person));
        ASSERT_NO_FATAL_FAILURE(TurnOnCallFeatures(*person));
    }
    ASSERT_NO_FATAL_FAILURE(HostMeetingWithCamera(host));
    const std::string code = ReadAccessCode(host.machine, host.started);
    ASSERT_EQ(code.size(), 6u) << "B's access code cannot be read";
    ASSERT_NO_FATAL_FAILURE(JoinMeetingWithCamera(guest, host, code));

    SendChat(guest, "Alice says hello");
    SendChat(host, "Bruno says welcome");
    for (const MeetingPerson* person : {&host, &guest}) {
        // The recogniser reads the small chat font's last words unreliably ("hella"):
        // each line is known by its sender's name and the word after it.
        const std::vector<std::string> lines = {"Alice says", "Bruno says"};
        const std::string text = WaitForWindowText(
            *person, {"Alice says", "Bruno says", host.name, guest.name, "(you)"});
        for (const std::string& line : lines) {
            EXPECT_NE(text.find(line), std::string::npos)
                << person->machine.Name() << "'s room lacks \"" << line << "\":\n"
                << text;
        }
        // The roster: a tile captioned with each name, the own one marked.
        EXPECT_NE(text.find(host.name), std::string::npos) << person->machine.Name() << text;
        EXPECT_NE(text.find(guest.name), std::string::npos) << person->machine.Name() << text;
        EXPECT_NE(text.find("(you)"), std::string::npos) << person->machine.Name() << text;
    }
    EXPECT_TRUE(WaitForCameraPicture(host.machine, kCameraIdA).has_value())
        << "A's camera tile on B does not show A's picture";
    for (const MeetingPerson* person : {&host, &guest}) {
        person->machine.SaveScreenshot("6-meeting");
    }

    ASSERT_NO_FATAL_FAILURE(EndMeeting(host));
    EXPECT_TRUE(WaitForWord(guest.machine, "Dashboard", MenuColumnOf(guest.machine, guest.started))
                    .has_value())
        << "A did not return to its dashboard";
    for (const MeetingPerson* person : {&host, &guest}) {
        EXPECT_EQ(person->machine.Terminate(60s), 0) << person->machine.Name();
    }
}

}  // namespace
}  // namespace velmor::test
