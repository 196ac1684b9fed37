#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/scenario/scenario_machine.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario/two_machine_scenario.h"

// Meetings through the interface, as a person holds them: the call features switched
// on in Settings, a meeting started from the Connect pane, joined with the host's ID
// and access code, chat typed into the room, and every camera tile read back from the screen by the
// participant pattern its picture shows.
namespace velmor::test {

// Pattern ids whose top row and left column of cells are all light, which is how
// FindCameraPicture finds their pictures on a screen (bits 0-5, 10 and 15 set).
inline constexpr uint16_t kCameraIdA = 0x843F;
inline constexpr uint16_t kCameraIdB = 0x84BF;
inline constexpr uint16_t kCameraIdC = 0x847F;

// A person in a meeting: their machine, what it showed at start, and their name.
struct MeetingPerson {
    ScenarioMachine& machine;
    StartedMachine started;
    std::string name;
};

// The machine's whole screen.
ScreenRect WholeScreen(const ScenarioMachine& machine);
// The menu column of the machine's main window, and the area right of it.
ScreenRect MenuColumnOf(const ScenarioMachine& machine, const StartedMachine& started);
ScreenRect ContentOf(const ScenarioMachine& machine, const StartedMachine& started);

// The access code the machine's window shows now, as its copy button gives it ("" when
// none came).
std::string ReadAccessCode(const ScenarioMachine& machine, const StartedMachine& started);

// Where a camera picture showing `cameraId` is in a screen of `width` x `height` BGRA
// pixels; nothing when none is shown.
std::optional<ScreenRect> FindPatternPicture(const std::vector<uint8_t>& bgra, int width,
                                             int height, uint16_t cameraId);
// Every such picture, top to bottom.
std::vector<ScreenRect> FindPatternPictures(const std::vector<uint8_t>& bgra, int width, int height,
                                            uint16_t cameraId);
// FindPatternPicture on the machine's screen now. Only ids whose top row and left
// column are light can be found.
std::optional<ScreenRect> FindCameraPicture(const ScenarioMachine& machine, uint16_t cameraId);
// Waits (bounded) for FindCameraPicture.
std::optional<ScreenRect> WaitForCameraPicture(const ScenarioMachine& machine, uint16_t cameraId);
// Waits (bounded) until the machine's screen shows `count` pictures of `cameraId`;
// returns those seen last.
std::vector<ScreenRect> WaitForCameraPictures(const ScenarioMachine& machine, uint16_t cameraId,
                                              size_t count);
// Waits (bounded) until one reading of the person's window shows every one of `texts`;
// returns what was read last. The recogniser misreads a line now and then, so a reading
// that lacks one is taken again.
std::string WaitForWindowText(const MeetingPerson& person, const std::vector<std::string>& texts);
// The same for the chat rail alone, right in the room: a reading of a few lines instead
// of the whole window.
std::string WaitForChatText(const MeetingPerson& person, const std::vector<std::string>& texts);

// The steps. Each fails the test (non-fatally where the rest can go on) and saves a
// screenshot named after the step.
void EnterName(const MeetingPerson& person);
void TurnOnCallFeatures(const MeetingPerson& person);
void HostMeetingWithCamera(const MeetingPerson& host);
// Opens the lobby of a new meeting and presses its camera switch; returns what the
// lobby's card reads afterwards.
std::string TryCameraInNewMeetingLobby(const MeetingPerson& host, const std::string& expected);
void JoinMeetingWithCamera(const MeetingPerson& guest, const MeetingPerson& host,
                           const std::string& accessCode);
// The guest presses Leave in its meeting room and waits (bounded) for its dashboard.
void LeaveMeeting(const MeetingPerson& guest);
// The guest double-clicks the History row that says it was a meeting, commits the lobby
// that opens (its devices as they are) and gives the host's access code.
void RejoinMeetingFromHistory(const MeetingPerson& guest, const std::string& accessCode);
void SendChat(const MeetingPerson& person, const std::string& text);
// The host presses "Present screen" in its room.
void PresentScreen(const MeetingPerson& host);
void EndMeeting(const MeetingPerson& host);
// Waits (bounded) until the guest's dashboard shows again once the host ended the
// meeting; true when it did.
bool WaitForDashboardAfterMeeting(const MeetingPerson& guest);

}  // namespace velmor::test
