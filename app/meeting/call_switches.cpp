/*
 * Turns the host's own microphone and camera on or off during calls. Each switch updates the gate,
 * tells the host call registry the new microphone and camera pair, and broadcasts the gate's
 * switches to the viewer sessions. It then logs and redraws the screen and any open meeting room.
 * Turning a device on needs call features enabled; turning it off never does.
 */
#include "app/meeting/meeting_actions.h"

#include "base/logger.h"
#include "foundation/settings.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_session_registry.h"

// The camera and microphone switches of calls: the lobby's, the settings page's and the
// meeting room's buttons all end here.
namespace velmor::app {
namespace {

const QString kNeedCallFeatures =
    QStringLiteral("Turn on call features in Settings first (Camera & Microphone).");

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

}  // namespace

void MeetingActions::OnLobbyToggleMic() {
    auto& gate = calls_.gate;
    const bool wasOn = gate.MicrophoneOn();
    // Off is always allowed, so a device can be released even after call features were turned off.
    if (!wasOn && !settings::CallFeaturesEnabled()) {
        screen_.SetStatusLine(kNeedCallFeatures);
        return;
    }
    gate.microphone = wasOn ? 0 : 1;
    // The registry gets the new microphone state with the camera state unchanged.
    calls_.hostCall.registry.SetHostDeviceState(!wasOn, gate.CameraOn());
    BroadcastCallStateToSessions(sessions_, CallDeviceSwitchesOf(calls_.gate));
    common::Logger::GetCoreLogger()->info("[CONNECT] Mic {}.", OnOff(!wasOn));
    screen_.Redraw();
    if (MeetingRoomView* room = screen_.MeetingRoom())
        room->update();
}

void MeetingActions::OnLobbyToggleCamera() {
    auto& gate = calls_.gate;
    auto& registry = calls_.hostCall.registry;
    auto& camera = calls_.localCamera;
    bool nowOn = false;
    if (gate.CameraOn()) {
        gate.camera = 0;
        registry.SetHostDeviceState(gate.MicrophoneOn(), false);
        camera.Stop(media::CameraUse::kCall);
        calls_.hostCall.state.ClearFrame(0);
        screen_.SetLobbyCameraNote({});
    } else {
        if (!settings::CallFeaturesEnabled()) {
            screen_.SetStatusLine(kNeedCallFeatures);
            return;
        }
        // Gate and registry say "on" before the camera opens; on failure both are set back, so the
        // broadcast below sends only the final state.
        gate.camera = 1;
        registry.SetHostDeviceState(gate.MicrophoneOn(), true);
        nowOn = camera.Start(media::CameraUse::kCall, SelectedCameraId());
        QString why;
        if (!nowOn) {
            gate.camera = 0;
            registry.SetHostDeviceState(gate.MicrophoneOn(), false);
            why = camera.Devices().empty()
                      ? QStringLiteral("No camera found")
                      : QStringLiteral(
                            "Could not open the camera - check that a camera is "
                            "connected and that you may use it.");
            // The lobby covers the status line: it says why in its own preview too.
            screen_.SetStatusLine(why);
        }
        screen_.SetLobbyCameraNote(nowOn ? QString() : why);
    }

    BroadcastCallStateToSessions(sessions_, CallDeviceSwitchesOf(calls_.gate));
    // After turning off, nowOn stays false, so the log says OFF.
    common::Logger::GetCoreLogger()->info("[CONNECT] Camera {}.", OnOff(nowOn));
    screen_.Relayout();
    if (MeetingRoomView* room = screen_.MeetingRoom())
        room->update();
}

}  // namespace velmor::app
