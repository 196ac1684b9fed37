#pragma once

#include <cstdint>

#include <QRectF>
#include <QString>

class QLineEdit;
class QWidget;

namespace velmor::app {

class MeetingRoomView;

// The parts of the dashboard that meetings and call devices read and set. The root
// view provides them; the meeting actions change nothing else on screen.
class MeetingScreen {
  public:
    virtual ~MeetingScreen() = default;

    // For menus and question sheets.
    virtual QWidget* Widget() = 0;

    // 0 no lobby, 1 the lobby of a meeting to host, 2 of one to join.
    virtual void SetLobby(int mode, const QString& code) = 0;
    // Why the lobby's camera could not be turned on; empty clears it.
    virtual void SetLobbyCameraNote(const QString& note) = 0;
    virtual void SetMeetingActive(bool active) = 0;
    // 0 the dashboard tab, else the viewer session shown.
    virtual uint64_t ActiveTabId() const = 0;

    virtual QString MeetingCodeText() const = 0;
    virtual QLineEdit* ChatField() = 0;
    virtual MeetingRoomView* MeetingRoom() = 0;
    // The boxes that show the local camera: the settings page's test and the lobby's.
    virtual QWidget* CameraPreviewBox() = 0;
    virtual QWidget* LobbyPreviewBox() = 0;

    virtual void SetStatusLine(const QString& text) = 0;
    virtual void SetDeviceNames(const QString& camera, const QString& microphone) = 0;
    virtual void SetUnattendedPasswordSet(bool set) = 0;
    virtual void SetTestCameraLabel(const QString& label) = 0;
    virtual void SetTestMicLabel(const QString& label) = 0;
    virtual void SetMicLevel(int level) = 0;
    // The camera's or the microphone's dropdown, in Widget()'s coordinates.
    virtual QRectF DeviceDropdownRect(bool camera) const = 0;

    virtual void Relayout() = 0;
    virtual void Redraw() = 0;
};

}  // namespace velmor::app
