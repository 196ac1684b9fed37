/*
 * A MeetingScreen for the meeting-action tests that keeps real Qt widgets for the parts the
 * actions read, focus or parent things to, and plain public fields for everything the actions set.
 * ApplicationReady is listed as the first base, so the QApplication exists before any QWidget
 * member is built, because bases are initialised before members. Getters hand out the member
 * widgets. Setters store their arguments where a test reads them back, and status lines pile up in
 * order so LastStatus can return the newest. Relayout only counts calls, and Redraw does nothing.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QWidget>

#include "app/meeting/meeting_room_view.h"
#include "app/meeting/meeting_screen.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::app::test {

// Makes the application before any widget of the class that derives from it.
struct ApplicationReady {
    // This runs as part of TestScreen's base initialisation, so EnsureApplication has returned
    // before window and the other widgets are constructed.
    ApplicationReady() { ui::test::EnsureApplication(); }
};

// The dashboard as the meeting actions see it: real fields, room and preview boxes in
// one window, and a record of what the actions set.
class TestScreen : private ApplicationReady, public MeetingScreen {
  public:
    // The meeting room shows `calls`, which outlives the screen.
    explicit TestScreen(const media::CallService& calls)
        : meetingCode(&window),
          chat(&window),
          room(calls, &window),
          cameraBox(&window),
          lobbyBox(&window) {
        // The window size matches the room's geometry below: the room spans the full 1080 width
        // and starts 46 pixels down, and 46 + 674 = 720 reaches the bottom edge.
        window.resize(1080, 720);
        room.setGeometry(0, 46, 1080, 674);
    }

    QWidget* Widget() override { return &window; }
    void SetLobby(int mode, const QString& code) override {
        lobbyMode = mode;
        lobbyCode = code;
    }
    void SetLobbyCameraNote(const QString& note) override { lobbyCameraNote = note; }
    void SetMeetingActive(bool active) override { meetingActive = active; }
    uint64_t ActiveTabId() const override { return activeTab; }
    QString MeetingCodeText() const override { return meetingCode.text(); }
    QLineEdit* ChatField() override { return &chat; }
    MeetingRoomView* MeetingRoom() override { return &room; }
    QWidget* CameraPreviewBox() override { return &cameraBox; }
    QWidget* LobbyPreviewBox() override { return &lobbyBox; }
    void SetStatusLine(const QString& text) override { statusLines.push_back(text.toStdString()); }
    void SetDeviceNames(const QString& camera, const QString& microphone) override {
        cameraName = camera;
        micName = microphone;
    }
    void SetUnattendedPasswordSet(bool set) override { unattendedPasswordSet = set; }
    void SetTestCameraLabel(const QString& label) override { testCameraLabel = label; }
    void SetTestMicLabel(const QString& label) override { testMicLabel = label; }
    void SetMicLevel(int level) override { micLevel = level; }
    // Fixed rectangles, one per device kind, so every call gives a test the same coordinates to
    // check against.
    QRectF DeviceDropdownRect(bool camera) const override {
        return camera ? QRectF(300, 200, 200, 30) : QRectF(300, 300, 200, 30);
    }
    // Counts instead of laying out, so a test can check how many relayouts an action asked for.
    void Relayout() override { ++relayouts; }
    void Redraw() override {}

    // Returns an empty string while no status line has been set.
    std::string LastStatus() const { return statusLines.empty() ? "" : statusLines.back(); }

    // Declared before the widgets that take it as parent, so it is built before them and destroyed
    // after them.
    QWidget window;
    QLineEdit meetingCode;
    QLineEdit chat;
    MeetingRoomView room;
    QWidget cameraBox;
    QWidget lobbyBox;

    // Returned by ActiveTabId; it stays zero until a test sets it.
    uint64_t activeTab = 0;
    int lobbyMode = 0;
    QString lobbyCode;
    QString lobbyCameraNote;
    bool meetingActive = false;
    std::vector<std::string> statusLines;
    QString cameraName;
    QString micName;
    bool unattendedPasswordSet = false;
    // The labels start non-empty, so a test can see whether an action replaced them.
    QString testCameraLabel = QStringLiteral("Test Camera");
    QString testMicLabel = QStringLiteral("Test Mic");
    int micLevel = 0;
    int relayouts = 0;
};

}  // namespace velmor::app::test
