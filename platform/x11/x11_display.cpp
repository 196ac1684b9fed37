/*
 * Reads $DISPLAY and checks whether a connection to it opens, closing that test connection again
 * at once.
 */
#include "platform/x11/x11_display.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/x11/x11_connection.h"

namespace velmor::platform {

std::string X11DisplayName() {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? std::string(name) : std::string();
}

bool X11DisplayReachable() {
    // An unset or empty $DISPLAY counts as unreachable without asking Xlib.
    if (X11DisplayName().empty()) {
        return false;
    }
    Display* display = OpenX11Display();
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

}  // namespace velmor::platform
