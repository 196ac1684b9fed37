/*
 * Turns one probe of the desktop session into the Permissions pane's rows. Each builder starts
 * from Titled, whose state stays kMissing unless the probe's flags grant or qualify it, then sets
 * the state word and a one-line hint. DescribeDesktopAccess calls the five builders in a fixed
 * order, so the pane lists them the same way every time.
 */
#include "app/dashboard/permission_checks.h"

#include <utility>

namespace velmor::app {
namespace {

using State = PermissionCheck::State;

// State is left at the struct's default, kMissing, so the builders below set it only for granted
// or warning results.
PermissionCheck Titled(const char* symbol, QString title) {
    PermissionCheck row;
    row.symbol = symbol;
    row.title = std::move(title);
    return row;
}

PermissionCheck InputInjection(const platform::DesktopAccess& a) {
    PermissionCheck row = Titled("hand.point.up.left.fill",
                                 QStringLiteral("Input Injection (Remote Control & Input)"));
    // Input needs both an X display and XTEST. The hint names whichever one is absent, with the
    // display checked first.
    if (a.xDisplay && a.xtest) {
        row.state = State::kGranted;
        row.stateText = QStringLiteral("● Available");
        row.hint = QStringLiteral(
            "The X server's XTEST extension injects the viewer's mouse and keyboard.");
    } else {
        row.stateText = QStringLiteral("● Missing");
        row.hint =
            a.xDisplay
                ? QStringLiteral(
                      "The X server has no XTEST extension, so remote control cannot work.")
                : QStringLiteral("No X display is reachable: start the app inside an X11 desktop.");
    }
    return row;
}

PermissionCheck ScreenCapture(const platform::DesktopAccess& a) {
    PermissionCheck row = Titled("display", QStringLiteral("Screen Capture (Display Capture)"));
    // A missing display is tested first, so the shared-memory flag matters only once a display is
    // reachable.
    if (!a.xDisplay) {
        row.stateText = QStringLiteral("● Missing");
        row.hint = QStringLiteral("No X display is reachable, so the screen cannot be captured.");
    } else if (!a.sharedMemory) {
        // Without MIT-SHM, capture still works, so the row only warns and is not marked missing.
        row.state = State::kWarning;
        row.stateText = QStringLiteral("● Slow");
        row.hint = QStringLiteral(
            "MIT-SHM is missing: capture works through plain X requests, more slowly.");
    } else {
        row.state = State::kGranted;
        row.stateText = QStringLiteral("● Available");
        row.hint = QStringLiteral("The X display is captured through MIT-SHM shared memory.");
    }
    return row;
}

PermissionCheck SessionType(const platform::DesktopAccess& a) {
    PermissionCheck row =
        Titled("hand.raised.fill", QStringLiteral("Desktop Session (X11 or Wayland)"));
    // Wayland only warns, and this row never reads kMissing; whether a display is reachable shows
    // in the other rows.
    if (a.waylandSession) {
        row.state = State::kWarning;
        row.stateText = QStringLiteral("● Wayland");
        row.hint = QStringLiteral(
            "Only XWayland windows can be seen and controlled: log in to an X11 session.");
    } else {
        row.state = State::kGranted;
        row.stateText = QStringLiteral("● X11");
        row.hint = QStringLiteral("An X11 session: capture and input reach every window.");
    }
    return row;
}

PermissionCheck AudioServer(const platform::DesktopAccess& a) {
    PermissionCheck row =
        Titled("mic.fill", QStringLiteral("Audio Server (Audio Streaming & Voice)"));
    // Only whether a sound server answers is checked here; the microphone device itself is not
    // probed.
    if (a.audioServer) {
        row.state = State::kGranted;
        row.stateText = QStringLiteral("● Reachable");
        row.hint = QStringLiteral(
            "The sound server answers: system audio and the microphone can be streamed.");
    } else {
        row.stateText = QStringLiteral("● Unreachable");
        row.hint =
            QStringLiteral("No PulseAudio server answers: start it, or PipeWire's pulse service.");
    }
    return row;
}

PermissionCheck Camera(const platform::DesktopAccess& a) {
    PermissionCheck row = Titled("video.fill", QStringLiteral("Camera (Webcam Video Feed)"));
    // Readable means a video device opened for reading; otherwise the row keeps its kMissing
    // state.
    if (a.cameraReadable) {
        row.state = State::kGranted;
        row.stateText = QStringLiteral("● Readable");
        row.hint =
            QStringLiteral("A video device opens for reading: meetings can show your camera.");
    } else {
        row.stateText = QStringLiteral("● Not Readable");
        row.hint =
            QStringLiteral("No /dev/video device opens: connect a camera or join the video group.");
    }
    return row;
}

}  // namespace

// The braced list builds the vector in this order: input, capture, session, audio, camera.
std::vector<PermissionCheck> DescribeDesktopAccess(const platform::DesktopAccess& access) {
    return {InputInjection(access), ScreenCapture(access), SessionType(access), AudioServer(access),
            Camera(access)};
}

}  // namespace velmor::app
