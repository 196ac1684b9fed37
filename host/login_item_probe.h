#pragma once

#include <functional>

namespace velmor {

// Whether this host starts with the user's session (the login item), asked once per
// connection for the viewer's notice. The application installs it: the login item
// lives in the local records, which sit beside the host service, not below it.
void InstallLoginItemProbe(std::function<bool()> probe);
// The installed probe; empty when none is installed.
std::function<bool()> LoginItemProbe();

}  // namespace velmor
