/*
 * Presents the dashboard's root view through the meeting screen interface. Most setters write one
 * field of the root view's model and leave the repaint to a later Relayout or Redraw;
 * SetStatusLine repaints at once. The constructor makes the meeting room view as a child of the
 * root view and registers it there. It also gives the room a source that looks up the active tab's
 * viewer session each time it is asked. Relayout records whether the local camera runs before the
 * root view lays itself out again.
 */
#include "app/meeting/root_meeting_screen.h"

#include <QLineEdit>

#include "app/dashboard/root_view.h"
#include "app/meeting/meeting_room_view.h"
#include "media/devices/camera_preview.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {

RootMeetingScreen::RootMeetingScreen(VelmorRootView& root, const media::CallService& calls)
    : root_(root), calls_(calls), room_(new MeetingRoomView(calls, &root)) {
    root_.SetMeetingRoom(room_);
    // A meeting joined in a tab shows that session's call; the pointer shares the
    // session's lifetime, so the call outlives a tab closed mid-paint.
    room_->SetViewerCallSource([this]() -> std::shared_ptr<const call::CallState> {
        // The active tab is read on every call, so switching tabs changes the call shown without
        // setting a new source.
        std::shared_ptr<ViewerSession> session = root_.Sessions().Find(ActiveTabId());
        if (!session)
            return nullptr;
        // The aliasing shared_ptr constructor: the result points at callState but keeps the whole
        // session alive.
        return {session, &session->callState};
    });
}

QWidget* RootMeetingScreen::Widget() {
    return &root_;
}

void RootMeetingScreen::SetLobby(int mode, const QString& code) {
    root_.Model().lobbyMode = mode;
    root_.Model().lobbyCode = code;
}

void RootMeetingScreen::SetLobbyCameraNote(const QString& note) {
    root_.Model().lobbyCameraNote = note;
}

void RootMeetingScreen::SetMeetingActive(bool active) {
    root_.Model().meetingActive = active;
}

uint64_t RootMeetingScreen::ActiveTabId() const {
    return root_.Model().activeTabId;
}

QString RootMeetingScreen::MeetingCodeText() const {
    return root_.MeetingCodeField()->text();
}

QLineEdit* RootMeetingScreen::ChatField() {
    return root_.ChatField();
}

QWidget* RootMeetingScreen::CameraPreviewBox() {
    return root_.CameraPreview();
}

QWidget* RootMeetingScreen::LobbyPreviewBox() {
    return root_.LobbyPreview();
}

void RootMeetingScreen::SetStatusLine(const QString& text) {
    root_.Model().statusLine = text;
    // Unlike the other setters, this one repaints at once.
    root_.update();
}

void RootMeetingScreen::SetDeviceNames(const QString& camera, const QString& microphone) {
    root_.Model().cameraName = camera;
    root_.Model().micName = microphone;
}

void RootMeetingScreen::SetUnattendedPasswordSet(bool set) {
    root_.Model().unattendedPasswordSet = set;
}

void RootMeetingScreen::SetTestCameraLabel(const QString& label) {
    root_.Model().testCameraLabel = label;
}

void RootMeetingScreen::SetTestMicLabel(const QString& label) {
    root_.Model().testMicLabel = label;
}

void RootMeetingScreen::SetMicLevel(int level) {
    root_.Model().micLevel = level;
}

QRectF RootMeetingScreen::DeviceDropdownRect(bool camera) const {
    const auto layout = root_.ComputedLayout();
    const ui::Rect& r = camera ? layout.cameraDropdown : layout.micDropdown;
    // ui::Rect holds four edges, while QRectF takes an origin and a size.
    return QRectF(r.left, r.top, r.Width(), r.Height());
}

void RootMeetingScreen::Relayout() {
    // Set before Relayout so the new layout sees whether the camera runs now.
    root_.Model().cameraPreviewRunning = calls_.localCamera.Running();
    root_.Relayout();
}

void RootMeetingScreen::Redraw() {
    root_.update();
}

}  // namespace velmor::app
