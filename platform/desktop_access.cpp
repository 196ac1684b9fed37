/*
 * Probes what this desktop session allows: X access, whether it is a Wayland session, whether the
 * sound server answers and whether any camera node opens. Each call reads the environment and
 * devices afresh.
 */
#include "platform/desktop_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace velmor::platform {
namespace {

bool WaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // XDG_SESSION_TYPE decides first; failing that, a set but empty WAYLAND_DISPLAY still counts
    // as no Wayland.
    if (type != nullptr && std::string_view(type) == "wayland") {
        return true;
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && *wayland != '\0';
}

bool AnyCameraReadable() {
    DIR* dir = opendir("/dev");
    // An unreadable /dev counts as no camera.
    if (dir == nullptr) {
        return false;
    }
    bool readable = false;
    while (dirent* entry = readdir(dir)) {
        // Any entry named video* is tried, such as video0 or video10.
        if (std::strncmp(entry->d_name, "video", 5) != 0) {
            continue;
        }
        const std::string node = std::string("/dev/") + entry->d_name;
        // O_NONBLOCK keeps the open from waiting on a busy device; the first node that opens ends
        // the scan.
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            readable = true;
            break;
        }
    }
    closedir(dir);
    return readable;
}

}  // namespace

DesktopAccess ProbeDesktopAccess() {
    DesktopAccess access;
    ProbeX11Access(access);
    access.waylandSession = WaylandSession();
    access.audioServer = AudioServerReachable();
    access.cameraReadable = AnyCameraReadable();
    return access;
}

}  // namespace velmor::platform
