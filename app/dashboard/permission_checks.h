#pragma once

#include <vector>

#include <QString>

#include "platform/desktop_access.h"

namespace velmor::app {

// One row of the Permissions pane: what the application needs of this desktop session,
// whether it has it, and one line on what that means or how to get it.
struct PermissionCheck {
    enum class State { kGranted, kWarning, kMissing };
    const char* symbol = "";
    QString title;
    State state = State::kMissing;
    QString stateText;
    QString hint;
};

// The five rows: input injection, screen capture, the session type, the audio server
// and the camera.
std::vector<PermissionCheck> DescribeDesktopAccess(const platform::DesktopAccess& access);

}  // namespace velmor::app
