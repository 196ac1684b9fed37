/*
 * Handles the settings page's call devices for MeetingActions: the switch for call features, the
 * menus that pick a camera or microphone, and the two device tests. The saved device choices are
 * the single source of truth. A pick is saved before anything uses it, and labels and selected ids
 * are reloaded from the saved file each time. A failed save therefore leaves the earlier choice in
 * force. Menu items and the microphone level callback hold only a weak pointer to self_, so they
 * do nothing once the actions object is gone. The level is posted to the main queue before it
 * touches the screen.
 */
#include <QMenu>
#include <cerrno>

#include "app/actions/alert_sheet.h"
#include "app/meeting/meeting_actions.h"
#include "base/logger.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/utf8_text.h"
#include "host/unattended_password.h"
#include "media/devices/microphones.h"
#include "media/devices/saved_devices.h"
#include "platform/main_queue.h"

// The settings page's call devices: the call-features switch, the camera and
// microphone choices and their tests.
namespace velmor::app {
namespace {

QString Utf8OrEmpty(const std::string& text) {
    // A name that is not valid UTF-8 becomes an empty title rather than garbled text.
    return IsValidUtf8(text) ? QString::fromStdString(text) : QString();
}

// The device with this id in a fresh list; none when it is gone.
const media::DeviceInfo* Find(const std::vector<media::DeviceInfo>& devices,
                              const std::string& id) {
    // First match on uniqueId wins; the returned pointer points into `devices` and is valid only
    // while that list lives.
    for (const auto& device : devices) {
        if (device.uniqueId == id)
            return &device;
    }
    return nullptr;
}

}  // namespace

void MeetingActions::OnDeveloperToggle() {
    const bool wasOn = settings::CallFeaturesEnabled();
    // The saved value is flipped first; the screen and the devices change only after the save
    // succeeded.
    if (const auto saved = settings::SetCallFeaturesEnabled(!wasOn); !saved) {
        // The switch stays as saved, so what it shows is what the next start reads.
        const std::string why = saved.error().message;
        const QString stays = wasOn ? QStringLiteral("Calls and meetings stay on")
                                    : QStringLiteral("Calls and meetings stay off");
        common::Logger::GetCoreLogger()->warn("[UI] Call features could not be turned {}: {}",
                                              wasOn ? "OFF" : "ON", why);
        screen_.SetStatusLine(QStringLiteral("%1: the setting could not be saved.").arg(stays));
        ShowAlert(screen_.Widget(), QMessageBox::Warning,
                  QStringLiteral("The setting could not be saved."),
                  QStringLiteral("%1. %2").arg(stays, QString::fromStdString(why)));
        screen_.Relayout();
        return;
    }
    // Turning off zeroes both gate switches and stops the mic test and every camera use. It tells
    // the registry the host has neither device, resets the test buttons and the meter, ends a
    // hosted meeting if one is active, and closes the lobby.
    if (wasOn) {
        auto& gate = calls_.gate;
        gate.camera = 0;
        gate.microphone = 0;
        micPreview_.Stop();
        calls_.localCamera.StopAll();
        calls_.hostCall.registry.SetHostDeviceState(false, false);
        screen_.SetTestCameraLabel(QStringLiteral("Test Camera"));
        screen_.SetTestMicLabel(QStringLiteral("Test Mic"));
        screen_.SetMicLevel(0);
        if (hostMeetingActive_)
            OnEndMeeting();
        CloseLobby();
        screen_.SetStatusLine(
            QStringLiteral("Call features off - camera and microphone released."));
    } else {
        screen_.SetStatusLine(QStringLiteral("Call features on. Test your devices below."));
    }
    common::Logger::GetCoreLogger()->info("[UI] Call features (camera & mic) turned {}.",
                                          wasOn ? "OFF" : "ON");
    screen_.Relayout();
}

void MeetingActions::OnDeviceMenu(bool camera) {
    QWidget* anchor = screen_.Widget();
    auto* menu = new QMenu(anchor);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Cameras come from the preview's own list, microphones from a fresh audio enumeration each
    // time the menu opens.
    const auto devices = camera ? calls_.localCamera.Devices() : media::EnumerateAudioDevices();
    for (const auto& device : devices) {
        // Qt reads "&" in a menu title as a shortcut marker.
        QAction* item =
            menu->addAction(Utf8OrEmpty(device.name).replace('&', QStringLiteral("&&")));
        const std::string id = device.uniqueId;
        auto self = std::weak_ptr<MeetingActions*>(self_);
        // The menu is the connection's context and deletes itself on close, so the connection ends
        // with it.
        QObject::connect(item, &QAction::triggered, menu, [self, id, camera] {
            if (const auto actions = self.lock())
                camera ? (*actions)->OnCameraPicked(id) : (*actions)->OnMicPicked(id);
        });
    }
    // An empty list still shows a disabled line, so the menu never pops up blank.
    if (devices.empty()) {
        menu->addAction(camera ? QStringLiteral("No cameras found")
                               : QStringLiteral("No microphones found"))
            ->setEnabled(false);
    }
    const QRectF under = screen_.DeviceDropdownRect(camera);
    // Pops up under the dropdown's bottom-left corner, converted to global coordinates, and
    // returns at once.
    menu->popup(anchor->mapToGlobal(QPointF(under.left(), under.bottom()).toPoint()));
}

void MeetingActions::OnCameraPicked(const std::string& cameraId) {
    const auto cameras = calls_.localCamera.Devices();
    const media::DeviceInfo* picked = Find(cameras, cameraId);
    // A device unplugged between opening the menu and picking it is ignored without a message.
    if (picked == nullptr)
        return;
    // Saving comes first, so on failure a running preview also stays on the old camera.
    if (!media::SaveCameraChoice(picked->uniqueId, picked->name)) {
        SayChoiceNotSaved(QStringLiteral("camera"));
        return;
    }
    auto& preview = calls_.localCamera;
    // Only a running preview is switched. If switching fails, the call camera switch goes off and
    // the registry is told, with the microphone state kept.
    if (preview.Running() && !preview.SwitchTo(picked->uniqueId)) {
        auto& gate = calls_.gate;
        gate.camera = 0;
        calls_.hostCall.registry.SetHostDeviceState(gate.MicrophoneOn(), false);
        screen_.SetTestCameraLabel(QStringLiteral("Test Camera"));
        screen_.Relayout();
    }
    RefreshMediaLabels();
}

void MeetingActions::OnMicPicked(const std::string& micId) {
    const auto microphones = media::EnumerateAudioDevices();
    const media::DeviceInfo* picked = Find(microphones, micId);
    if (picked == nullptr)
        return;
    if (!media::SaveMicChoice(picked->uniqueId, picked->name)) {
        SayChoiceNotSaved(QStringLiteral("microphone"));
        return;
    }
    // A running test is restarted so it opens the new microphone; StartMicTest reads the id back
    // from the saved file, which is why the save comes first.
    if (micPreview_.Running()) {
        micPreview_.Stop();
        StartMicTest();
    }
    RefreshMediaLabels();
}

// As a setting that cannot be saved: the choice stays as saved, the one the next start
// reads, and the status line says why.
void MeetingActions::SayChoiceNotSaved(const QString& device) {
    screen_.SetStatusLine(
        QStringLiteral("The %1 choice could not be saved%2: the one saved before stays chosen.")
            .arg(device, QString::fromStdString(ReasonInParentheses(errno))));
    RefreshMediaLabels();
    screen_.Relayout();
}

void MeetingActions::RefreshMediaLabels() {
    const media::SavedDevices saved = media::LoadSavedDevices();
    QString camera = QStringLiteral("No camera selected");
    // A saved camera that is no longer present shows as not selected; a present one saved without
    // a name shows as "Camera".
    if (!saved.cameraId.empty() && calls_.localCamera.DeviceStillPresent(saved.cameraId)) {
        camera =
            saved.cameraName.empty() ? QStringLiteral("Camera") : Utf8OrEmpty(saved.cameraName);
    }
    QString microphone = QStringLiteral("No microphone selected");
    if (!saved.micId.empty() && media::AudioDeviceStillPresent(saved.micId)) {
        microphone =
            saved.micName.empty() ? QStringLiteral("Microphone") : Utf8OrEmpty(saved.micName);
    }
    screen_.SetDeviceNames(camera, microphone);
    // The unattended-password indicator is refreshed along with the device names.
    screen_.SetUnattendedPasswordSet(sessionauth::HasUnattendedPassword());
    screen_.Redraw();
}

std::string MeetingActions::SelectedCameraId() const {
    // Read from the saved file on every call; nothing is cached.
    return media::LoadSavedDevices().cameraId;
}

std::string MeetingActions::SelectedMicId() const {
    return media::LoadSavedDevices().micId;
}

void MeetingActions::StartMicTest() {
    auto self = std::weak_ptr<MeetingActions*>(self_);
    micPreview_.Start(
        [self](int level) {
            // The level may come from anywhere, so it is posted to the main queue, and the weak
            // pointer is checked only when the posted task runs.
            platform::PostToMainQueue([self, level] {
                if (const auto actions = self.lock()) {
                    (*actions)->screen_.SetMicLevel(level);
                    (*actions)->screen_.Redraw();
                }
            });
        },
        SelectedMicId());
}

void MeetingActions::OnTestMic() {
    // With call features off, the test button does nothing, not even set a status line.
    if (!settings::CallFeaturesEnabled())
        return;
    if (micPreview_.Running()) {
        micPreview_.Stop();
        screen_.SetTestMicLabel(QStringLiteral("Test Mic"));
        screen_.SetMicLevel(0);
        screen_.SetStatusLine(QStringLiteral("Mic test stopped."));
        return;
    }
    if (SelectedMicId().empty()) {
        screen_.SetStatusLine(QStringLiteral("Choose a microphone from the list above first."));
        return;
    }
    StartMicTest();
    // Checked after the start, because a start that cannot open the microphone reports nothing
    // itself.
    if (micPreview_.Running()) {
        screen_.SetTestMicLabel(QStringLiteral("Stop Mic"));
        screen_.SetStatusLine(QStringLiteral("Speak - the bar should move."));
    } else {
        screen_.SetStatusLine(QStringLiteral(
            "Could not open the microphone. Check that the sound server is running and lists "
            "it."));
    }
}

void MeetingActions::OnTestCamera() {
    if (!settings::CallFeaturesEnabled())
        return;
    auto& preview = calls_.localCamera;
    // Only the device test's hold is released; a call using the same camera keeps it.
    if (preview.HeldBy(media::CameraUse::kDeviceTest)) {
        preview.Stop(media::CameraUse::kDeviceTest);
        screen_.SetTestCameraLabel(QStringLiteral("Test Camera"));
        screen_.SetStatusLine(QStringLiteral("Camera test stopped."));
        screen_.Relayout();
        return;
    }
    const std::string cameraId = SelectedCameraId();
    if (cameraId.empty()) {
        screen_.SetStatusLine(QStringLiteral("Choose a camera from the list above first."));
        return;
    }
    if (preview.Start(media::CameraUse::kDeviceTest, cameraId)) {
        screen_.SetTestCameraLabel(QStringLiteral("Stop Camera"));
        screen_.SetStatusLine(QStringLiteral("You should see yourself in the preview."));
    } else {
        screen_.SetStatusLine(QStringLiteral(
            "Could not open the camera. Check that a camera is connected and that you may use "
            "it."));
    }
    screen_.Relayout();
}

}  // namespace velmor::app
