/*
 * Carries out the meeting and call-device controls for the dashboard and the meeting room. A lobby
 * is opened with a mode and a code: 1 for hosting this machine's meeting under its device id, 2
 * for joining a typed code, and 0 when closed. Committing reads both before the lobby closes, then
 * either dials the code through the engine or starts the hosted call. Ending, cancelling and the
 * idle check share one device release that switches off both gates and the call's camera hold. The
 * object is the meeting room's delegate for its lifetime and hands callbacks only weak copies of
 * self_.
 */
#include "app/meeting/meeting_actions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>

#include "app/dashboard/control_ids.h"
#include "app/meeting/camera_preview_view.h"
#include "app/meeting/member_camera_window.h"
#include "base/logger.h"
#include "foundation/settings.h"
#include "foundation/utf8_text.h"
#include "protocol/input_packet.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

// A device id that is not valid UTF-8 gives an empty code rather than a mangled one.
QString MeetingCode(const std::string& deviceId) {
    return IsValidUtf8(deviceId) ? QString::fromStdString(deviceId) : QString();
}

}  // namespace

MeetingActions::MeetingActions(MeetingScreen& screen, const ViewerSessionRegistry& sessions,
                               media::CallService& calls, ActivityJournal& activity,
                               std::string deviceId, MeetingEngine engine)
    : screen_(screen),
      sessions_(sessions),
      calls_(calls),
      activity_(activity),
      deviceId_(std::move(deviceId)),
      engine_(std::move(engine)),
      self_(std::make_shared<MeetingActions*>(this)) {
    // Either preview box may be absent; each present one gets a preview owned by the box itself,
    // so nothing here keeps a pointer to it.
    for (QWidget* box : {screen_.CameraPreviewBox(), screen_.LobbyPreviewBox()}) {
        if (box != nullptr)
            CameraPreviewView::AttachTo(box, calls_.localCamera);
    }
    // From here until the destructor undoes it, the room's button clicks reach this object.
    if (MeetingRoomView* room = screen_.MeetingRoom())
        room->SetActions(this);
}

MeetingActions::~MeetingActions() {
    if (MeetingRoomView* room = screen_.MeetingRoom())
        room->SetActions(nullptr);
    // A QPointer is null once its question closed and deleted itself, so only questions still open
    // are scheduled for deletion.
    for (auto& [id, question] : cameraQuestions_) {
        if (question)
            question->deleteLater();
    }
    // They read the hosted call, which may go before the main window that holds them.
    for (auto& [id, window] : cameraWindows_)
        delete window.data();
}

// The camera toggle and lobby camera share one handler, as do the two mic switches; false lets the
// caller offer the control elsewhere.
bool MeetingActions::Activate(int controlId) {
    switch (controlId) {
        case kHitCallFeatures:
            OnDeveloperToggle();
            return true;
        case kHitCameraDropdown:
            OnDeviceMenu(true);
            return true;
        case kHitCameraToggle:
        case kHitLobbyCamera:
            OnLobbyToggleCamera();
            return true;
        case kHitTestCamera:
            OnTestCamera();
            return true;
        case kHitMicDropdown:
            OnDeviceMenu(false);
            return true;
        case kHitMicToggle:
        case kHitLobbyMic:
            OnLobbyToggleMic();
            return true;
        case kHitTestMic:
            OnTestMic();
            return true;
        case kHitNewMeeting:
            OnNewMeeting();
            return true;
        case kHitJoinMeeting:
            OnJoinMeeting();
            return true;
        case kHitCopyMeetingCode:
            OnCopyMeetingCode();
            return true;
        case kHitEndMeeting:
            OnEndMeeting();
            return true;
        case kHitLobbyCommit:
            OnLobbyCommit();
            return true;
        case kHitLobbyCancel:
            OnLobbyCancel();
            return true;
        default:
            return false;
    }
}

// Every lobby change, closing through CloseLobby included, resets the camera note and relays out
// the screen.
void MeetingActions::OpenLobby(int mode, const QString& code) {
    lobbyMode_ = mode;
    lobbyCode_ = code;
    screen_.SetLobby(lobbyMode_, lobbyCode_);
    screen_.SetLobbyCameraNote({});
    screen_.Relayout();
}

void MeetingActions::CloseLobby() {
    OpenLobby(0, QString());
}

void MeetingActions::SetHostMeetingActive(bool active) {
    hostMeetingActive_ = active;
    screen_.SetMeetingActive(active);
}

void MeetingActions::OnNewMeeting() {
    common::Logger::GetCoreLogger()->info("[CONNECT] 'New meeting' pressed.");
    if (!settings::CallFeaturesEnabled()) {
        screen_.SetStatusLine(QStringLiteral(
            "Turn on call features in Settings > Developer before starting a meeting."));
        return;
    }
    OpenLobby(1, MeetingCode(deviceId_));
}

void MeetingActions::OnJoinMeeting() {
    JoinMeeting(screen_.MeetingCodeText().trimmed());
}

void MeetingActions::JoinMeeting(const QString& code) {
    if (code.isEmpty()) {
        screen_.SetStatusLine(QStringLiteral("Enter the meeting code first."));
        return;
    }
    if (!settings::CallFeaturesEnabled()) {
        screen_.SetStatusLine(QStringLiteral(
            "Turn on call features in Settings > Developer before joining a meeting."));
        return;
    }
    OpenLobby(2, code);
}

// Mode and code are copied first because CloseLobby resets them to 0 and an empty string.
void MeetingActions::OnLobbyCommit() {
    const int mode = lobbyMode_;
    const std::string code = lobbyCode_.toStdString();
    CloseLobby();
    auto log = common::Logger::GetCoreLogger();
    // An empty code or a missing dialMeeting leaves the join without a dial, though the lobby is
    // already closed.
    if (mode == 2) {
        if (code.empty())
            return;
        activity_.Append("[*] Joining meeting...");
        log->info("[CONNECT] Joining meeting '{}'.", code);
        if (engine_.dialMeeting)
            engine_.dialMeeting(code);
        return;
    }
    // Mode 0 (no lobby open) stops here; only mode 1 goes on to host.
    if (mode != 1)
        return;
    std::string name;
    std::string organisation;
    settings::IdentityUtf8(name, organisation);
    const auto& gate = calls_.gate;
    // The hosted call starts with the microphone and camera as the lobby left them in the gate.
    calls_.hostCall.StartMeeting(name, gate.MicrophoneOn(), gate.CameraOn());
    SetHostMeetingActive(true);
    screen_.Relayout();
    RefreshRoster();
    activity_.Append(
        "[*] Meeting started - share your meeting code and access code so people can join.");
    log->info("[CONNECT] Meeting started; nobody is presenting yet.");
}

// Zeroing the gate fields turns both switches off; the registry is then told the host has neither
// device.
void MeetingActions::ReleaseCallDevices() {
    auto& gate = calls_.gate;
    gate.camera = 0;
    gate.microphone = 0;
    calls_.localCamera.Stop(media::CameraUse::kCall);
    calls_.hostCall.registry.SetHostDeviceState(false, false);
}

void MeetingActions::OnLobbyCancel() {
    CloseLobby();
    const auto& gate = calls_.gate;
    // The release runs only when a device is on, so cancelling with both off leaves the call's
    // camera and registry untouched.
    if (gate.CameraOn() || gate.MicrophoneOn())
        ReleaseCallDevices();
    screen_.SetStatusLine(QStringLiteral("Cancelled before joining."));
    common::Logger::GetCoreLogger()->info("[CONNECT] Cancelled in the lobby; devices released.");
}

void MeetingActions::OnCopyMeetingCode() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(deviceId_));
    screen_.SetStatusLine(QStringLiteral("Meeting code copied."));
}

void MeetingActions::OnEndMeeting() {
    // The guests leave the call and the presenter slot is freed before they hear that the
    // meeting ended.
    calls_.hostCall.registry.EndMeeting();
    if (engine_.endMeetingForGuests)
        engine_.endMeetingForGuests();
    SetHostMeetingActive(false);
    const auto& gate = calls_.gate;
    if (gate.CameraOn() || gate.MicrophoneOn())
        ReleaseCallDevices();
    // After the devices: telling the registry mirrors the roster into the call again.
    calls_.hostCall.state.Clear();
    screen_.Relayout();
    screen_.SetStatusLine(QStringLiteral("Meeting ended - every guest was disconnected."));
    activity_.Append("[*] Meeting ended - every guest was disconnected.");
}

// Keeps the devices while this machine hosts, or while any viewer session flagged as a meeting
// still has an open socket; only after both checks, and only if a device is on, are they released.
void MeetingActions::ReleaseCallDevicesIfIdle() {
    if (hostMeetingActive_)
        return;
    for (const auto& session : sessions_.Snapshot()) {
        if (session->meeting.load() && session->SocketOpen())
            return;
    }
    const auto& gate = calls_.gate;
    if (!gate.CameraOn() && !gate.MicrophoneOn())
        return;
    ReleaseCallDevices();
    // Also drops the frame stored under participant id 0 in the hosted call's state.
    calls_.hostCall.state.ClearFrame(0);
    common::Logger::GetCoreLogger()->info(
        "[CONNECT] No meeting is using them - camera and microphone released.");
    screen_.Relayout();
}

// Only a hosted meeting is redrawn here; a guest's room is not touched by this call.
void MeetingActions::RefreshRoster() {
    if (!hostMeetingActive_)
        return;
    if (MeetingRoomView* room = screen_.MeetingRoom())
        room->update();
}

void MeetingActions::MeetingRoomToggleMic() {
    OnLobbyToggleMic();
}

void MeetingActions::MeetingRoomToggleCamera() {
    OnLobbyToggleCamera();
}

void MeetingActions::MeetingRoomTogglePresent() {
    if (!hostMeetingActive_)
        return;
    auto& registry = calls_.hostCall.registry;
    // A presenter id of 0 means the host is presenting now, so this flips it: presenting turns it
    // off, otherwise the host takes the slot.
    const bool presenting = registry.PresenterId() == 0;
    registry.SetHostPresenting(!presenting);
    activity_.Append(presenting ? "[SHARE] You stopped presenting."
                                : "[SHARE] You are presenting your screen.");
    screen_.Relayout();
    if (MeetingRoomView* room = screen_.MeetingRoom())
        room->update();
}

void MeetingActions::MeetingRoomLeave() {
    // Tab 0 is the hosted meeting: leaving it ends the meeting, but only while hosting.
    const uint64_t tab = screen_.ActiveTabId();
    if (tab == 0) {
        if (hostMeetingActive_)
            OnEndMeeting();
        return;
    }
    const auto session = sessions_.Find(tab);
    if (!session)
        return;
    // A guest session with an open socket first sends SessionEnding with value 1; a closed socket
    // is closed without the packet.
    if (session->SocketOpen()) {
        InputPacket ending;
        ending.msg = static_cast<uint32_t>(InputControlCode::SessionEnding);
        ending.value = 1;
        session->SendPacket(ending);
    }
    session->CloseAsAsked();
}

}  // namespace velmor::app
