/*
 * Fills a DesktopAccess with what the X server of $DISPLAY offers: its name, whether a connection
 * opens, and whether the server has the XTEST and MIT-SHM extensions.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include "platform/desktop_access.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_display.h"

namespace velmor::platform {

void ProbeX11Access(DesktopAccess& access) {
    access.displayName = X11DisplayName();
    // With $DISPLAY unset or empty, no connection is tried and the other fields stay as the caller
    // left them.
    if (access.displayName.empty()) {
        return;
    }
    Display* display = OpenX11Display();
    if (display == nullptr) {
        return;
    }
    access.xDisplay = true;
    int event = 0, error = 0, major = 0, minor = 0;
    access.xtest = XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
    access.sharedMemory = XShmQueryExtension(display) != 0;
    XCloseDisplay(display);
}

}  // namespace velmor::platform
