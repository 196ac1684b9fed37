// Step 6 of the two-machine scenario: B hosts a meeting and A joins it with its camera.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/meeting_steps.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

// B hosts and A joins, each with its own test camera, named and with call features on.
void StartWithCameras(TwoMachineScenario& scenario, MeetingPerson& host, MeetingPerson& guest) {
    scenario.a.SetEnvironment("VELMOR_TEST_CAMERA_ID", std::to_string(kCameraIdA));
    scenario.b.SetEnvironment("VELMOR_TEST_CAMERA_ID", std::to_string(kCameraIdB));
    ASSERT_NO_FATAL_FAILURE(
        scenario.StartTogether({{host.machine, host.started}, {guest.machine, guest.started}}));
    for (MeetingPerson* person : {&host, &guest}) {
        ASSERT_NO_FATAL_FAILURE(EnterName(*person));
        ASSERT_NO_FATAL_FAILURE(TurnOnCallFeatures(*person));
    }
}

// B hosts a meeting with its camera on, and A joins it with its own on and B's code.
void StartMeetingAndJoin(TwoMachineScenario& scenario, MeetingPerson& host, MeetingPerson& guest) {
    ASSERT_NO_FATAL_FAILURE(StartWithCameras(scenario, host, guest));
    ASSERT_NO_FATAL_FAILURE(HostMeetingWithCamera(host));
    const std::string code = ReadAccessCode(host.machine, host.started);
    ASSERT_EQ(code.size(), 6u) << "B's access code cannot be read";
    ASSERT_NO_FATAL_FAILURE(JoinMeetingWithCamera(guest, host, code));
}

using ScenarioMeetingTest = ScenarioTestBase;

// Chat goes both ways, A's camera tile on B shows A's picture, and both rooms list
// both people.
TEST_F(ScenarioMeetingTest, BHostsAMeetingAndAJoinsWithItsCamera) {
    TwoMachineScenario& scenario = *scenario_;
    MeetingPerson host{scenario.b, {}, "Bruno"};
    MeetingPerson guest{scenario.a, {}, "Alice"};
    ASSERT_NO_FATAL_FAILURE(StartMeetingAndJoin(scenario, host, guest));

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
    EXPECT_TRUE(WaitForDashboardAfterMeeting(guest)) << "A did not return to its dashboard";
    for (const MeetingPerson* person : {&host, &guest}) {
        EXPECT_EQ(person->machine.Terminate(kHangLimit), 0) << person->machine.Name();
    }
}

// A leaves B's meeting, and its History row of it says it was a meeting and leads back
// into it: a double click opens the meeting's lobby, never a remote control of B.
TEST_F(ScenarioMeetingTest, AGuestRejoinsTheMeetingFromItsHistoryRow) {
    TwoMachineScenario& scenario = *scenario_;
    MeetingPerson host{scenario.b, {}, "Bruno"};
    MeetingPerson guest{scenario.a, {}, "Alice"};
    ASSERT_NO_FATAL_FAILURE(StartMeetingAndJoin(scenario, host, guest));
    ASSERT_NO_FATAL_FAILURE(LeaveMeeting(guest));

    // The code admitted one viewer and changed.
    const std::string next = ReadAccessCode(host.machine, host.started);
    ASSERT_EQ(next.size(), 6u) << "B's new access code cannot be read";
    ASSERT_NO_FATAL_FAILURE(RejoinMeetingFromHistory(guest, next));
    const std::string room = WaitForWindowText(guest, {host.name, guest.name, "(you)"});
    EXPECT_NE(room.find("(you)"), std::string::npos) << "A is not back in the meeting:\n" << room;
    guest.machine.SaveScreenshot("rejoined");
    ASSERT_NO_FATAL_FAILURE(EndMeeting(host));
    for (const MeetingPerson* person : {&host, &guest}) {
        EXPECT_EQ(person->machine.Terminate(kHangLimit), 0) << person->machine.Name();
    }
}

// A leaves B's meeting and reads that it left; B ends the meeting. A dials it again from
// its History row with the access code B shows then, and is told that no meeting is on:
// B ends that connection, and A's room never opens with B in it. B starts a new meeting,
// and A is not in it until it dials again and B's code admits it.
TEST_F(ScenarioMeetingTest, AGuestOfAnEndedMeetingIsToldSoAndIsNotInTheNextUntilItJoins) {
    TwoMachineScenario& scenario = *scenario_;
    MeetingPerson host{scenario.b, {}, "Bruno"};
    MeetingPerson guest{scenario.a, {}, "Alice"};
    ScenarioMachine& a = guest.machine;
    ScenarioMachine& b = host.machine;
    ASSERT_NO_FATAL_FAILURE(StartMeetingAndJoin(scenario, host, guest));
    const std::string joined = "[APP-LOG] [+] Joined the meeting.";
    EXPECT_TRUE(Contains(a.WaitForLog(joined, kHangLimit), joined));
    ASSERT_NO_FATAL_FAILURE(LeaveMeeting(guest));
    const std::string left = "[APP-LOG] [*] You left the meeting.";
    EXPECT_TRUE(Contains(a.WaitForLog(left, kHangLimit), left));
    EXPECT_FALSE(Contains(a.Log(), "Connection closed by host")) << "A left; B closed nothing";
    const std::string teardown = "session teardown complete";
    ASSERT_TRUE(Contains(b.WaitForLog(teardown, kHangLimit), teardown));
    ASSERT_NO_FATAL_FAILURE(EndMeeting(host));

    // The re-dial: told in words, on A's status line, and its connection at B ends.
    const std::string code = ReadAccessCode(b, host.started);
    ASSERT_EQ(code.size(), 6u) << "B's access code cannot be read";
    ASSERT_NO_FATAL_FAILURE(RejoinMeetingFromHistory(guest, code));
    const std::string told = "[APP-LOG] [-] No meeting is on at Bruno.";
    EXPECT_TRUE(Contains(a.WaitForLog(told, kHangLimit), told));
    const std::string status = WaitForWindowText(guest, {"No meeting is on"});
    a.SaveScreenshot("told-no-meeting");
    EXPECT_TRUE(Contains(status, "No meeting is on")) << "A's window does not say so:\n" << status;
    EXPECT_EQ(CountOf(a.Log(), joined), 1u) << "A said it joined a meeting that is not on";
    EXPECT_TRUE(Contains(b.WaitForLog(teardown, kHangLimit, 2), "no meeting is on here"))
        << "B did not end the connection of a guest of no meeting";
    EXPECT_EQ(CountOf(b.WaitForLog(teardown, kHangLimit, 2), teardown), 2u);

    // A new meeting holds nobody but B until A dials it and is admitted.
    const std::string guestJoined = "A meeting participant joined";
    const size_t guestsBefore = CountOf(b.Log(), guestJoined);
    ASSERT_NO_FATAL_FAILURE(HostMeetingWithCamera(host));
    const std::string room = WaitForWindowText(host, {host.name, "(you)"});
    b.SaveScreenshot("new-meeting");
    EXPECT_FALSE(Contains(room, guest.name)) << "B's new meeting lists A:\n" << room;
    EXPECT_EQ(CountOf(b.Log(), guestJoined), guestsBefore);
    const std::string next = ReadAccessCode(b, host.started);
    ASSERT_EQ(next.size(), 6u) << "B's access code cannot be read";
    ASSERT_NO_FATAL_FAILURE(RejoinMeetingFromHistory(guest, next));
    const std::string rejoined = WaitForWindowText(host, {guest.name});
    b.SaveScreenshot("joined-again");
    EXPECT_TRUE(Contains(rejoined, guest.name)) << "B's meeting does not list A:\n" << rejoined;
    EXPECT_EQ(CountOf(a.WaitForLog(joined, kHangLimit, 2), joined), 2u);

    ASSERT_NO_FATAL_FAILURE(EndMeeting(host));
    for (const MeetingPerson* person : {&host, &guest}) {
        EXPECT_EQ(person->machine.Terminate(kHangLimit), 0) << person->machine.Name();
    }
}

// B presents its screen: A's stage shows it, with B's own camera tile on it, so A sees
// B's camera picture twice (its tile of B, and inside B's screen). What B's Connect
// pane asks a host to share is what A is asked for: the meeting code and the access code.
TEST_F(ScenarioMeetingTest, AGuestSeesTheScreenBPresents) {
    TwoMachineScenario& scenario = *scenario_;
    MeetingPerson host{scenario.b, {}, "Bruno"};
    MeetingPerson guest{scenario.a, {}, "Alice"};
    ASSERT_NO_FATAL_FAILURE(StartWithCameras(scenario, host, guest));
    ScenarioMachine& b = host.machine;
    ASSERT_TRUE(ClickWord(b, "Connect", MenuColumnOf(b, host.started)));
    const std::string before = WaitForText(b, "access code", ContentOf(b, host.started));
    EXPECT_NE(before.find("access code"), std::string::npos)
        << "B's Connect pane does not say guests need the access code:\n"
        << before;
    ASSERT_NO_FATAL_FAILURE(HostMeetingWithCamera(host));
    const std::string live = WaitForText(b, "access code", ContentOf(b, host.started));
    EXPECT_NE(live.find("access code"), std::string::npos)
        << "B's live meeting line does not say guests need the access code:\n"
        << live;
    const std::string code = ReadAccessCode(b, host.started);
    ASSERT_EQ(code.size(), 6u) << "B's access code cannot be read";
    ASSERT_NO_FATAL_FAILURE(JoinMeetingWithCamera(guest, host, code));
    ASSERT_TRUE(WaitForCameraPicture(guest.machine, kCameraIdB).has_value())
        << "A shows no tile with B's camera picture";

    ASSERT_NO_FATAL_FAILURE(PresentScreen(host));
    const std::vector<ScreenRect> seen = WaitForCameraPictures(guest.machine, kCameraIdB, 2);
    guest.machine.SaveScreenshot("guest-stage");
    // B's tile and B's screen on the stage; that screen may show B's camera more than once
    // (its preview and its own tile), so more pictures than two are also right.
    EXPECT_GE(seen.size(), 2u) << "A's stage does not show B's presented screen";

    ASSERT_NO_FATAL_FAILURE(EndMeeting(host));
    for (const MeetingPerson* person : {&host, &guest}) {
        EXPECT_EQ(person->machine.Terminate(kHangLimit), 0) << person->machine.Name();
    }
}

// A views B with its camera on, as a viewer and not a meeting guest: B's user is asked,
// allows it, and sees A's camera in a small window of its own named after A.
TEST_F(ScenarioMeetingTest, AViewersCameraAllowedOnBShowsInAWindowOfItsOwn) {
    TwoMachineScenario& scenario = *scenario_;
    MeetingPerson host{scenario.b, {}, "Bruno"};
    MeetingPerson viewer{scenario.a, {}, "Alice"};
    ScenarioMachine& a = viewer.machine;
    ScenarioMachine& b = host.machine;
    ASSERT_NO_FATAL_FAILURE(StartWithCameras(scenario, host, viewer));
    // A's Settings page, where the call features were switched on, shows the camera
    // switch ("Camera is OFF") once the window fills the screen.
    ASSERT_NO_FATAL_FAILURE(FillScreenWith(a, viewer.started));
    ASSERT_TRUE(ClickWord(a, "OFF", ContentOf(a, viewer.started))) << "A shows no camera switch";
    EXPECT_NE(a.WaitForLog("[CONNECT] Camera ON.", kHangLimit).find("[CONNECT] Camera ON."),
              std::string::npos);

    const std::string password = "lantern-oak-41";
    ASSERT_NO_FATAL_FAILURE(SetUnattendedPassword(b, host.started, password));
    ASSERT_TRUE(ClickWord(a, "Dashboard", MenuColumnOf(a, viewer.started)));
    ASSERT_NO_FATAL_FAILURE(DialWithPassword(a, viewer.started, host.started.deviceId, password));
    const auto allow = WaitForWord(b, "Allow", WholeScreen(b), kHangLimit);
    b.SaveScreenshot("camera-question");
    ASSERT_TRUE(allow.has_value()) << "B was never asked about A's camera";
    ASSERT_TRUE(b.Click(allow->x, allow->y));

    EXPECT_FALSE(b.WaitForWindowTitled("Alice's camera", kHangLimit).empty())
        << "B shows no window for A's camera";
    EXPECT_TRUE(WaitForCameraPicture(b, kCameraIdA).has_value())
        << "B's screen does not show A's camera picture";
    b.SaveScreenshot("camera-window");
    for (ScenarioMachine* machine : {&a, &b}) {
        EXPECT_EQ(machine->Terminate(kHangLimit), 0) << machine->Name();
    }
}

// Whether this machine has a video device a camera could be opened on.
bool HasVideoDevice() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        if (entry.path().filename().string().starts_with("video")) {
            return true;
        }
    }
    return false;
}

// On a machine without a camera the lobby's camera switch says why it stays off, in the
// lobby itself: the status line it used to go to lies under the lobby.
TEST_F(ScenarioMeetingTest, ALobbyWithoutACameraSaysSo) {
    VELMOR_SKIP_UNLESS(!HasVideoDevice(), "this machine has a video device, so a camera is found");
    TwoMachineScenario& scenario = *scenario_;
    MeetingPerson person{scenario.a, {}, "Alice"};
    ASSERT_NO_FATAL_FAILURE(scenario.Start(person.machine, person.started));
    ASSERT_NO_FATAL_FAILURE(EnterName(person));
    ASSERT_NO_FATAL_FAILURE(TurnOnCallFeatures(person));

    const std::string lobby = TryCameraInNewMeetingLobby(person, "No camera found");
    EXPECT_NE(lobby.find("No camera found"), std::string::npos)
        << "the lobby does not say why the camera stays off:\n"
        << lobby;
    EXPECT_EQ(person.machine.Terminate(kHangLimit), 0);
}

}  // namespace
}  // namespace velmor::test
