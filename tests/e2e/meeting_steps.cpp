#include "tests/e2e/meeting_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/memory/participant_pattern.h"
#include "protocol/session_sender.h"
#include "tests/app/running_app.h"
#include "tests/support/wait_until.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

// The lobby's two switches sit in one row of its card; the recogniser reads that row
// best on its own.
constexpr int kSwitchRowWidth = 440;
constexpr int kSwitchRowHeight = 50;
// The lobby's camera preview lies above its switches.
constexpr int kPreviewAboveMic = 270;
constexpr int kPreviewHeight = 230;
// The recogniser does not read the text on the green buttons (nor the lobby's Cancel),
// so those are found from a neighbour it reads: the lobby's commit button is below and
// right of the word "Camera" on the camera switch, and New meeting is above the
// meeting-code field's placeholder.
constexpr ScreenPoint kCommitFromCameraWord{86, 74};
// Nor the camera switch while it is on: the commit button is also below and right of
// the line naming the meeting joined.
constexpr ScreenPoint kCommitFromJoiningWord{186, 37};
constexpr int kNewMeetingAboveCodeField = 114;
// The chat rail runs down the room's right edge; its field sits in the rail's foot.
constexpr int kChatRailWidth = 260;
constexpr int kChatCornerHeight = 220;

// A light cell of a participant pattern as it reaches a screen: grey (the codec leaves
// the channels a little apart, the interface's pale tints more) between the light
// level's lowest and highest, and darker than the interface's light backgrounds.
bool LightCell(const uint8_t* bgra) {
    const int b = bgra[0], g = bgra[1], r = bgra[2];
    return g >= 180 && g <= 236 && std::abs(r - g) <= 6 && std::abs(b - g) <= 6;
}

// The lobby's row of switches, from the word "Mic" on its first one.
ScreenRect SwitchRowFrom(const ScreenPoint& mic) {
    return {mic.x - 40, mic.y - kSwitchRowHeight / 2, kSwitchRowWidth, kSwitchRowHeight};
}

void Shot(const ScenarioMachine& machine, const std::string& step) {
    EXPECT_FALSE(machine.SaveScreenshot(step).empty()) << machine.Name() << " " << step;
}

bool LogShows(const ScenarioMachine& machine, const std::string& line, size_t times = 1) {
    return CountOf(machine.WaitForLog(line, kHangLimit, times), line) >= times;
}

// The lobby is open: switches the camera on and presses the commit button.
void CameraOnAndCommit(const MeetingPerson& person) {
    ScenarioMachine& machine = person.machine;
    const ScreenRect content = ContentOf(machine, person.started);
    const auto mic = WaitForWord(machine, "Mic", content);
    ASSERT_TRUE(mic.has_value()) << machine.Name() << ": no lobby";
    const size_t cameraOn = CountOf(machine.Log(), "[CONNECT] Camera ON.");
    const auto camera = WaitForWord(machine, "Camera", SwitchRowFrom(*mic));
    ASSERT_TRUE(camera.has_value()) << machine.Name() << ": no camera switch";
    ASSERT_TRUE(machine.Click(camera->x, camera->y));
    EXPECT_TRUE(LogShows(machine, "[CONNECT] Camera ON.", cameraOn + 1)) << machine.Name();
    Shot(machine, "lobby");
    ASSERT_TRUE(
        machine.Click(camera->x + kCommitFromCameraWord.x, camera->y + kCommitFromCameraWord.y));
}

// The lobby of a meeting joined is open: presses its commit button, the switches left
// as they are.
void CommitJoinLobby(const MeetingPerson& person) {
    ScenarioMachine& machine = person.machine;
    const auto joining = WaitForWord(machine, "Joining:", ContentOf(machine, person.started));
    Shot(machine, "join-lobby");
    ASSERT_TRUE(joining.has_value()) << machine.Name() << ": no lobby of a meeting to join";
    ASSERT_TRUE(machine.Click(joining->x + kCommitFromJoiningWord.x,
                              joining->y + kCommitFromJoiningWord.y));
}

// Opens the Connect pane; where the meeting-code field's placeholder is.
std::optional<ScreenPoint> OpenConnectPane(const MeetingPerson& person) {
    ScenarioMachine& machine = person.machine;
    if (!ClickWord(machine, "Connect", MenuColumnOf(machine, person.started))) {
        return std::nullopt;
    }
    return WaitForWord(machine, "Meeting", ContentOf(machine, person.started));
}

}  // namespace

ScreenRect WholeScreen(const ScenarioMachine& machine) {
    return {0, 0, machine.ScreenWidth(), machine.ScreenHeight()};
}

ScreenRect MenuColumnOf(const ScenarioMachine& machine, const StartedMachine& started) {
    return MenuColumnOf(machine, started.window);
}

ScreenRect ContentOf(const ScenarioMachine& machine, const StartedMachine& started) {
    return ContentOf(machine, started.window);
}

std::string ReadAccessCode(const ScenarioMachine& machine, const StartedMachine& started) {
    return CopyAccessCodeFromWindow(machine, started.window);
}

std::vector<ScreenRect> FindPatternPictures(const std::vector<uint8_t>& bgra, int width, int height,
                                            uint16_t cameraId) {
    std::vector<ScreenRect> found;
    if (bgra.size() < static_cast<size_t>(width) * height * 4) {
        return found;
    }
    const auto light = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height &&
               LightCell(&bgra[(static_cast<size_t>(y) * width + x) * 4]);
    };
    const auto inFound = [&](int x, int y) {
        return std::any_of(found.begin(), found.end(), [&](const ScreenRect& r) {
            return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
        });
    };
    // Light pixels from (x, y) on in the direction (dx, dy), across gaps of up to two
    // pixels where scaling blends the picture's edge with what lies beside it.
    const auto run = [&](int x, int y, int dx, int dy) {
        int length = 0;
        for (int step = 0;; ++step) {
            const int ax = x + step * dx, ay = y + step * dy;
            if (light(ax, ay)) {
                length = step + 1;
            } else if (!light(ax + dx, ay + dy) && !light(ax + 2 * dx, ay + 2 * dy)) {
                return length;
            }
        }
    };
    // The picture's top-left corner starts a light run along its top row (all five
    // cells light) and one down its left column (all four cells light).
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!light(x, y) || light(x - 1, y) || light(x, y - 1) || inFound(x, y)) {
                continue;
            }
            const int across = run(x, y + 2, 1, 0);
            if (across < 40) {
                continue;
            }
            const int down = run(x + 2, y, 0, 1);
            // A 4:3 picture, give or take a blended edge.
            if (std::abs(down * 4 - across * 3) > across / 8) {
                continue;
            }
            std::vector<uint8_t> picture(static_cast<size_t>(across) * down * 4);
            for (int row = 0; row < down; ++row) {
                const auto* from = &bgra[(static_cast<size_t>(y + row) * width + x) * 4];
                std::copy(from, from + static_cast<size_t>(across) * 4,
                          &picture[static_cast<size_t>(row) * across * 4]);
            }
            if (platform::ReadParticipantPattern(picture.data(), across, down) == cameraId) {
                found.push_back(ScreenRect{x, y, across, down});
            }
        }
    }
    return found;
}

std::optional<ScreenRect> FindPatternPicture(const std::vector<uint8_t>& bgra, int width,
                                             int height, uint16_t cameraId) {
    const std::vector<ScreenRect> found = FindPatternPictures(bgra, width, height, cameraId);
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

std::optional<ScreenRect> FindCameraPicture(const ScenarioMachine& machine, uint16_t cameraId) {
    return FindPatternPicture(machine.ScreenPixels(), machine.ScreenWidth(), machine.ScreenHeight(),
                              cameraId);
}

std::optional<ScreenRect> WaitForCameraPicture(const ScenarioMachine& machine, uint16_t cameraId) {
    std::optional<ScreenRect> found;
    WaitUntil([&] { return (found = FindCameraPicture(machine, cameraId)).has_value(); },
              kHangLimit, 500ms);
    return found;
}

std::vector<ScreenRect> WaitForCameraPictures(const ScenarioMachine& machine, uint16_t cameraId,
                                              size_t count) {
    std::vector<ScreenRect> found;
    WaitUntil(
        [&] {
            found = FindPatternPictures(machine.ScreenPixels(), machine.ScreenWidth(),
                                        machine.ScreenHeight(), cameraId);
            return found.size() >= count;
        },
        kHangLimit, 500ms);
    return found;
}

namespace {

// Waits (bounded) until one reading of what `area` gives now shows every one of `texts`.
std::string WaitForTextsIn(const ScenarioMachine& machine, const std::function<ScreenRect()>& area,
                           const std::vector<std::string>& texts) {
    std::string read;
    WaitUntil(
        [&] {
            read = machine.ReadText(area());
            return std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
                return read.find(text) != std::string::npos;
            });
        },
        kHangLimit, 500ms);
    return read;
}

}  // namespace

std::string WaitForWindowText(const MeetingPerson& person, const std::vector<std::string>& texts) {
    const ScenarioMachine& machine = person.machine;
    return WaitForTextsIn(
        machine, [&] { return machine.WindowRect(person.started.window); }, texts);
}

std::string WaitForChatText(const MeetingPerson& person, const std::vector<std::string>& texts) {
    const ScenarioMachine& machine = person.machine;
    return WaitForTextsIn(
        machine,
        [&] {
            const ScreenRect window = machine.WindowRect(person.started.window);
            return ScreenRect{window.x + window.width - kChatRailWidth, window.y, kChatRailWidth,
                              window.height};
        },
        texts);
}

void EnterName(const MeetingPerson& person) {
    ScenarioMachine& machine = person.machine;
    const auto label = WaitForWord(machine, "NAME", ContentOf(machine, person.started));
    ASSERT_TRUE(label.has_value()) << machine.Name() << ": no name field";
    ASSERT_TRUE(machine.Click(label->x, label->y + 26));
    ASSERT_TRUE(machine.Type(person.name));
    // The name is saved as it is typed; leaving the field ends its editing, logged once.
    ASSERT_TRUE(machine.PressKey("Tab"));
    EXPECT_TRUE(LogShows(machine, "[UI] Display name updated.")) << machine.Name();
}

void TurnOnCallFeatures(const MeetingPerson& person) {
    ScenarioMachine& machine = person.machine;
    ASSERT_TRUE(ClickWord(machine, "Settings", MenuColumnOf(machine, person.started)));
    ASSERT_TRUE(ClickWord(machine, "Enable", ContentOf(machine, person.started)))
        << machine.Name() << ": no call features switch";
    EXPECT_TRUE(LogShows(machine, "[UI] Call features (camera & mic) turned ON."))
        << machine.Name();
}

void HostMeetingWithCamera(const MeetingPerson& host) {
    ScenarioMachine& machine = host.machine;
    const auto field = OpenConnectPane(host);
    ASSERT_TRUE(field.has_value()) << machine.Name() << ": no meeting-code field";
    ASSERT_TRUE(machine.Click(field->x + 40, field->y - kNewMeetingAboveCodeField));
    ASSERT_NO_FATAL_FAILURE(CameraOnAndCommit(host));
    EXPECT_TRUE(LogShows(machine, "[CONNECT] Meeting started")) << machine.Name();
    Shot(machine, "meeting-started");
}

std::string TryCameraInNewMeetingLobby(const MeetingPerson& host, const std::string& expected) {
    ScenarioMachine& machine = host.machine;
    const auto field = OpenConnectPane(host);
    EXPECT_TRUE(field.has_value()) << machine.Name() << ": no meeting-code field";
    if (!field || !machine.Click(field->x + 40, field->y - kNewMeetingAboveCodeField)) {
        return {};
    }
    const ScreenRect content = ContentOf(machine, host.started);
    const auto mic = WaitForWord(machine, "Mic", content);
    EXPECT_TRUE(mic.has_value()) << machine.Name() << ": no lobby";
    const auto camera = mic ? WaitForWord(machine, "Camera", SwitchRowFrom(*mic)) : std::nullopt;
    EXPECT_TRUE(camera.has_value()) << machine.Name() << ": no camera switch";
    if (!camera || !machine.Click(camera->x, camera->y)) {
        return {};
    }
    // The card's camera preview, above its switches: the status line beside the card says
    // the same, and only the card's words count.
    const ScreenRect preview{mic->x - 40, mic->y - kPreviewAboveMic, kSwitchRowWidth,
                             kPreviewHeight};
    const std::string read = WaitForText(machine, expected, preview);
    Shot(machine, "lobby-camera");
    return read;
}

void JoinMeetingWithCamera(const MeetingPerson& guest, const MeetingPerson& host,
                           const std::string& accessCode) {
    ScenarioMachine& machine = guest.machine;
    const auto field = OpenConnectPane(guest);
    ASSERT_TRUE(field.has_value()) << machine.Name() << ": no meeting-code field";
    ASSERT_TRUE(machine.Click(field->x, field->y));
    ASSERT_TRUE(machine.Type(host.started.deviceId));
    ASSERT_TRUE(machine.PressKey("Return"));
    ASSERT_NO_FATAL_FAILURE(CameraOnAndCommit(guest));
    ASSERT_NO_FATAL_FAILURE(AnswerPasswordWindow(machine, accessCode));
    EXPECT_TRUE(LogShows(machine, "[CONNECT] Declared this session as a meeting."))
        << machine.Name();
}

void LeaveMeeting(const MeetingPerson& guest) {
    ScenarioMachine& machine = guest.machine;
    ASSERT_TRUE(ClickWord(machine, "Leave", ContentOf(machine, guest.started)))
        << machine.Name() << ": no Leave button";
    ASSERT_TRUE(WaitForDashboardAfterMeeting(guest)) << machine.Name() << " stayed in the room";
}

void RejoinMeetingFromHistory(const MeetingPerson& guest, const std::string& accessCode) {
    ScenarioMachine& machine = guest.machine;
    const size_t joinedBefore =
        CountOf(machine.Log(), "[CONNECT] Declared this session as a meeting.");
    ASSERT_TRUE(ClickWord(machine, "History", MenuColumnOf(machine, guest.started)));
    const auto row = WaitForWord(machine, "MEETING", ContentOf(machine, guest.started));
    Shot(machine, "history");
    ASSERT_TRUE(row.has_value()) << machine.Name() << ": no History row says MEETING";
    // The row chosen, then opened with Return: a double click's two clicks, delivered
    // further apart than the double-click time on a busy machine, are two single ones.
    ASSERT_TRUE(machine.Click(row->x, row->y));
    ASSERT_TRUE(machine.PressKey("Return"));
    ASSERT_NO_FATAL_FAILURE(CommitJoinLobby(guest));
    ASSERT_NO_FATAL_FAILURE(AnswerPasswordWindow(machine, accessCode));
    EXPECT_TRUE(
        LogShows(machine, "[CONNECT] Declared this session as a meeting.", joinedBefore + 1))
        << machine.Name();
}

void SendChat(const MeetingPerson& person, const std::string& text) {
    ScenarioMachine& machine = person.machine;
    // The chat field is at the bottom of the chat rail, in the window's lower right
    // corner; the recogniser does not find its placeholder in the whole screen.
    const ScreenRect window = machine.WindowRect(person.started.window);
    const ScreenRect corner{window.x + window.width - kChatRailWidth,
                            window.y + window.height - kChatCornerHeight, kChatRailWidth,
                            kChatCornerHeight};
    ASSERT_TRUE(ClickWord(machine, "Message", corner)) << machine.Name() << ": no chat field";
    ASSERT_TRUE(machine.Type(text));
    ASSERT_TRUE(machine.PressKey("Return"));
}

void PresentScreen(const MeetingPerson& host) {
    ScenarioMachine& machine = host.machine;
    ASSERT_TRUE(ClickWord(machine, "Present", ContentOf(machine, host.started)))
        << machine.Name() << ": no Present screen button";
    EXPECT_TRUE(LogShows(machine, "[SHARE] You are presenting your screen.")) << machine.Name();
    Shot(machine, "presenting");
}

void EndMeeting(const MeetingPerson& host) {
    ScenarioMachine& machine = host.machine;
    ASSERT_TRUE(ClickWord(machine, "End", ContentOf(machine, host.started)))
        << machine.Name() << ": no End meeting button";
    EXPECT_TRUE(LogShows(machine, "Meeting ended - every guest was disconnected."))
        << machine.Name();
}

bool WaitForDashboardAfterMeeting(const MeetingPerson& guest) {
    // A guest reads the end after the pictures it is still behind on, which on a busy
    // machine is many seconds of them; the wait lasts as long as a message may take to
    // be written, and a hang's limit more.
    constexpr auto kGuestCatchUp = SessionSender::kSendDeadline + kHangLimit;
    return WaitForWord(guest.machine, "Dashboard", MenuColumnOf(guest.machine, guest.started),
                       std::chrono::duration_cast<std::chrono::seconds>(kGuestCatchUp))
        .has_value();
}

}  // namespace velmor::test
