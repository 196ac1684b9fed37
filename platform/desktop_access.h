#pragma once

#include <string>

namespace velmor::platform {

// What this session allows the application to do with the desktop, read now. Each
// probe is bounded: an unreachable server counts as absent rather than waited for.
struct DesktopAccess {
    bool xDisplay = false;        // an X connection to $DISPLAY opens
    bool xtest = false;           // the XTEST extension, for injecting remote input
    bool sharedMemory = false;    // the MIT-SHM extension, for fast screen capture
    bool waylandSession = false;  // a Wayland session, where X clients see only XWayland
    bool audioServer = false;     // the PulseAudio (or compatible) server answers
    bool cameraReadable = false;  // some /dev/video* node opens for reading
    std::string displayName;      // $DISPLAY as set
};

DesktopAccess ProbeDesktopAccess();

// The X part alone: display, XTEST and MIT-SHM.
void ProbeX11Access(DesktopAccess& access);
// True when the sound server accepts a connection within about a second.
bool AudioServerReachable();

}  // namespace velmor::platform
