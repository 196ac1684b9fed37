#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QPointer>
#include <QString>

#include "app/meeting/meeting_room_view.h"
#include "app/meeting/meeting_screen.h"
#include "foundation/activity_journal.h"
#include "media/call_service.h"
#include "media/devices/microphones.h"

class QMessageBox;

namespace velmor {
class ViewerSessionRegistry;
}

namespace velmor::app {

class MemberCameraWindow;

// The engine calls meetings need beyond the call registry and the call model.
struct MeetingEngine {
    // Dials `code` as a meeting session.
    std::function<void(const std::string& code)> dialMeeting;
    // Tells every meeting guest that the meeting ended and drops their connections.
    std::function<void()> endMeetingForGuests;
};

// What the dashboard's meeting and call-device controls and the meeting room's buttons
// do: the lobby, hosting, joining and ending meetings, chat, the camera and microphone
// switches, the camera question, the device choices and the device tests. Interface
// thread only.
class MeetingActions : public MeetingRoomDelegate {
  public:
    // `screen`, `sessions` (the viewer's, whose meeting tabs these actions serve) and
    // `calls` (whose devices and hosted call they switch) and `activity` (where the
    // meeting's course is told) must outlive this object. The camera previews are attached
    // to the screen's preview boxes here. `deviceId` is this machine's: the code of the
    // meeting it hosts.
    MeetingActions(MeetingScreen& screen, const ViewerSessionRegistry& sessions,
                   media::CallService& calls, ActivityJournal& activity, std::string deviceId,
                   MeetingEngine engine);
    ~MeetingActions() override;
    MeetingActions(const MeetingActions&) = delete;
    MeetingActions& operator=(const MeetingActions&) = delete;

    // Acts on a dashboard control (control_ids.h); false when it is not a meeting or
    // call-device control.
    bool Activate(int controlId);

    // Lobby and meetings.
    void OnNewMeeting();
    // The join button and Return in the meeting-code field.
    void OnJoinMeeting();
    // The lobby of joining the meeting `code`, as the join button opens it for a typed
    // code (a history row of a meeting leads here).
    void JoinMeeting(const QString& code);
    void OnLobbyCommit();
    void OnLobbyCancel();
    void OnLobbyToggleMic();
    void OnLobbyToggleCamera();
    void OnCopyMeetingCode();
    void OnEndMeeting();
    // After a failed connection: frees camera and microphone when no meeting uses them.
    void ReleaseCallDevicesIfIdle();
    // Return in the chat field.
    void OnSendChat();
    // A participant asks to show their camera (posted by the camera-permission handler).
    // Allowed, their camera shows in a window of its own until they leave.
    void AskCameraPermissionFor(uint16_t participantId);
    // Redraws the room while this machine hosts a meeting.
    void RefreshRoster();

    // Call devices.
    void OnDeveloperToggle();
    void OnDeviceMenu(bool camera);
    // A choice is made only once it is saved, as a setting is.
    void OnCameraPicked(const std::string& cameraId);
    void OnMicPicked(const std::string& micId);
    void RefreshMediaLabels();
    std::string SelectedCameraId() const;
    std::string SelectedMicId() const;
    void OnTestMic();
    void OnTestCamera();

    void MeetingRoomToggleMic() override;
    void MeetingRoomToggleCamera() override;
    void MeetingRoomTogglePresent() override;
    void MeetingRoomLeave() override;

    bool HostMeetingActive() const { return hostMeetingActive_; }
    int LobbyMode() const { return lobbyMode_; }
    const QString& LobbyCode() const { return lobbyCode_; }

  private:
    void OpenLobby(int mode, const QString& code);
    void CloseLobby();
    void SetHostMeetingActive(bool active);
    // Both switches off, the call's camera hold released and the registry told.
    void ReleaseCallDevices();
    void StartMicTest();
    // A camera or microphone choice that could not be saved (errno says why) is not made.
    void SayChoiceNotSaved(const QString& device);
    // False when the line did not go out.
    bool SendChatLine(const std::wstring& text);
    void ShowMemberCamera(uint16_t participantId, const QString& name);

    MeetingScreen& screen_;
    const ViewerSessionRegistry& sessions_;
    media::CallService& calls_;
    ActivityJournal& activity_;
    const std::string deviceId_;
    const MeetingEngine engine_;
    int lobbyMode_ = 0;
    QString lobbyCode_;
    bool hostMeetingActive_ = false;
    // The open camera question of each participant.
    std::map<uint16_t, QPointer<QMessageBox>> cameraQuestions_;
    // The camera window of each participant whose camera was allowed; gone once closed.
    std::map<uint16_t, QPointer<MemberCameraWindow>> cameraWindows_;
    // Callbacks from other threads hold this weakly and do nothing once it is gone.
    std::shared_ptr<MeetingActions*> self_;
    // After self_: it goes first, so no level arrives for actions that are gone.
    media::MicPreview micPreview_;
};

}  // namespace velmor::app
