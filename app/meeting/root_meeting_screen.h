#pragma once

#include "app/meeting/meeting_screen.h"
#include "media/call_service.h"

namespace velmor::app {

class VelmorRootView;

// The dashboard's root view as the meeting actions see it. It makes the meeting room
// view and hands it to the root view, which places it.
class RootMeetingScreen : public MeetingScreen {
  public:
    // The meeting room and the previews show `calls`, which outlives this.
    RootMeetingScreen(VelmorRootView& root, const media::CallService& calls);

    QWidget* Widget() override;
    void SetLobby(int mode, const QString& code) override;
    void SetLobbyCameraNote(const QString& note) override;
    void SetMeetingActive(bool active) override;
    uint64_t ActiveTabId() const override;
    QString MeetingCodeText() const override;
    QLineEdit* ChatField() override;
    MeetingRoomView* MeetingRoom() override { return room_; }
    QWidget* CameraPreviewBox() override;
    QWidget* LobbyPreviewBox() override;
    void SetStatusLine(const QString& text) override;
    void SetDeviceNames(const QString& camera, const QString& microphone) override;
    void SetUnattendedPasswordSet(bool set) override;
    void SetTestCameraLabel(const QString& label) override;
    void SetTestMicLabel(const QString& label) override;
    void SetMicLevel(int level) override;
    QRectF DeviceDropdownRect(bool camera) const override;
    void Relayout() override;
    void Redraw() override;

  private:
    VelmorRootView& root_;
    const media::CallService& calls_;
    MeetingRoomView* room_;  // owned by the root view
};

}  // namespace velmor::app
