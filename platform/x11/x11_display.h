#pragma once

#include <string>

namespace velmor::platform {

// The display name X11 clients of this process connect to ($DISPLAY), or "" when unset.
std::string X11DisplayName();

// True when an X connection to $DISPLAY can be opened right now.
bool X11DisplayReachable();

}  // namespace velmor::platform
