#pragma once

#include "host/host_connection_state.h"
#include "media/call_registry.h"

namespace velmor {

// Whether this host's desktop, sound and pointer are kept from the connection: a
// meeting guest that can show a shared screen sees the presenter's share, never this
// host's desktop, while the host does not hold the presenter slot (or nobody does). Its
// devices come after its capabilities: until it told them, it counts as one that can. A
// meeting guest that is in no meeting of this host's (none was on, or it ended) gets
// nothing of it. Any thread.
bool DesktopWithheld(const HostConnectionState& state, const hostcall::CallRegistry& calls);

}  // namespace velmor
