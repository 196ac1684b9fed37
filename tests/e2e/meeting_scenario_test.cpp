// Three people in one meeting, each on a machine of their own behind a home router:
// B hosts, A and C join with the access code B's window shows. Everyone's camera is an
// in-memory camera whose pictures show a pattern of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/e2e/meeting_steps.h"
#include "tests/e2e/scenario_test_base.h"
#include "tests/support/wait_until.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

class MeetingScenarioTest : public ScenarioTestBase {};

// From the middle of a line of the room's small text to below it.
constexpr int kHalfTextLine = 8;
// A window this low gives a guest's room of three tiles that fill its height, and
// pictures less tall than these many pixels.
constexpr int kLowWindowHeight = 600;
constexpr int kLowRoomPictureHeight = 300;

// Chat typed in any room reaches all three rooms, every guest's camera tile on the
// host shows that guest's picture, each guest sees the host's and the other guest's
// pictures and its own, the line that says nobody presents stays above the guests'
// tiles, and ending the meeting returns everyone to the dashboard.
TEST_F(MeetingScenarioTest, HostAndTwoGuestsChatSeeEachOtherAndLeaveWhenItEnds) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& c = scenario.AddMachine("C", 1600, 1000);
    ASSERT_EQ(scenario.NotStarted(), "");

    MeetingPerson host{scenario.b, {}, "Bruno"};
    MeetingPerson alice{scenario.a, {}, "Alice"};
    MeetingPerson carmen{c, {}, "Carmen"};
    scenario.b.SetEnvironment("VELMOR_TEST_CAMERA_ID", std::to_string(kCameraIdB));
    scenario.a.SetEnvironment("VELMOR_TEST_CAMERA_ID", std::to_string(kCameraIdA));
    c.SetEnvironment("VELMOR_TEST_CAMERA_ID", std::to_string(kCameraIdC));
    ASSERT_NO_FATAL_FAILURE(scenario.StartTogether({{host.machine, host.started},
                                                    {alice.machine, alice.started},
                                                    {carmen.machine, carmen.started}}));
    for (MeetingPerson* person : {&host, &alice, &carmen}) {
        ASSERT_NO_FATAL_FAILURE(EnterName(*person));
        ASSERT_NO_FATAL_FAILURE(TurnOnCallFeatures(*person));
    }

    // B starts the meeting with its camera on; A, then C, join with the access code
    // B's window shows at the time (a code admits one guest, then B shows a new one).
    ASSERT_NO_FATAL_FAILURE(HostMeetingWithCamera(host));
    std::string code = ReadAccessCode(host.machine, host.started);
    ASSERT_EQ(code.size(), 6u) << "B's access code cannot be read";
    ASSERT_NO_FATAL_FAILURE(JoinMeetingWithCamera(alice, host, code));
    std::string next;
    WaitUntil(
        [&] {
            next = ReadAccessCode(host.machine, host.started);
            return next.size() == 6 && next != code;
        },
        kHangLimit, 300ms);
    ASSERT_NE(next, code) << "B still shows the code A used";
    ASSERT_NO_FATAL_FAILURE(JoinMeetingWithCamera(carmen, host, next));

    // Chat from each room arrives in all three.
    SendChat(alice, "Alice says hello");
    SendChat(host, "Bruno says welcome");
    SendChat(carmen, "Carmen says thanks");
    for (const MeetingPerson* person : {&host, &alice, &carmen}) {
        // Each line is known by its sender's name and the word after it: the recogniser
        // reads the small chat font's last words unreliably.
        const std::vector<std::string> lines = {"Alice says", "Bruno says", "Carmen says"};
        const std::string text = WaitForChatText(*person, lines);
        for (const std::string& line : lines) {
            EXPECT_NE(text.find(line), std::string::npos)
                << person->machine.Name() << "'s chat lacks \"" << line << "\":\n"
                << text;
        }
    }

    // Camera tiles: each room shows the other two people's pictures, and each guest's
    // own picture in its own tile (the host's own tile is fed on the host).
    struct Seen {
        const MeetingPerson* in;
        uint16_t camera;
        const char* whose;
    };
    for (const Seen seen : {Seen{&host, kCameraIdA, "A"}, Seen{&host, kCameraIdC, "C"},
                            Seen{&alice, kCameraIdB, "B"}, Seen{&alice, kCameraIdC, "C"},
                            Seen{&alice, kCameraIdA, "its own"}, Seen{&carmen, kCameraIdB, "B"},
                            Seen{&carmen, kCameraIdA, "A"}, Seen{&carmen, kCameraIdC, "its own"}}) {
        EXPECT_TRUE(WaitForCameraPicture(seen.in->machine, seen.camera).has_value())
            << seen.in->machine.Name() << " shows no tile with " << seen.whose << " picture";
    }
    // Nobody presents: a guest's room says so in a line above its tiles, never over them,
    // also in a wide and low window, where the tiles fill the room's height.
    struct Room {
        const MeetingPerson* guest;
        uint16_t others[2];
    };
    for (const Room room :
         {Room{&alice, {kCameraIdB, kCameraIdC}}, Room{&carmen, {kCameraIdA, kCameraIdB}}}) {
        ScenarioMachine& machine = room.guest->machine;
        const ScreenRect low{0, 0, machine.ScreenWidth(), kLowWindowHeight};
        ASSERT_TRUE(machine.PlaceWindow(room.guest->started.window, low));
        const auto line = WaitForWord(machine, "Nobody", ContentOf(machine, room.guest->started));
        ASSERT_TRUE(line.has_value()) << machine.Name() << " does not say nobody presents";
        for (const uint16_t camera : room.others) {
            // The room lays out again at its next redraw: the tile has shrunk then.
            std::optional<ScreenRect> picture;
            WaitUntil(
                [&] {
                    picture = FindCameraPicture(machine, camera);
                    return picture && picture->height < kLowRoomPictureHeight;
                },
                kHangLimit, 300ms);
            ASSERT_TRUE(picture && picture->height < kLowRoomPictureHeight) << machine.Name();
            EXPECT_GT(picture->y, line->y + kHalfTextLine)
                << machine.Name() << ": a tile starts under the nobody-presenting line";
        }
        machine.SaveScreenshot("meeting-low");
    }
    for (const MeetingPerson* person : {&host, &alice, &carmen}) {
        person->machine.SaveScreenshot("meeting");
    }

    // B ends the meeting: both guests' meeting tabs close and their dashboards show
    // again; B's Connect pane offers the meeting-code field again.
    ASSERT_NO_FATAL_FAILURE(EndMeeting(host));
    for (const MeetingPerson* guest : {&alice, &carmen}) {
        EXPECT_TRUE(WaitForDashboardAfterMeeting(*guest))
            << guest->machine.Name() << " did not return to its dashboard";
    }
    EXPECT_TRUE(
        WaitForWord(host.machine, "Meeting", ContentOf(host.machine, host.started)).has_value())
        << "B's Connect pane does not offer the meeting-code field again";
    for (const MeetingPerson* person : {&host, &alice, &carmen}) {
        person->machine.SaveScreenshot("meeting-ended");
        EXPECT_EQ(person->machine.Terminate(kHangLimit), 0) << person->machine.Name();
    }
}

}  // namespace
}  // namespace velmor::test
