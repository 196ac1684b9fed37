#pragma once

#include <atomic>

#include "capture/host_stream_state.h"

namespace velmor {

// The body of the remote-interaction thread: injects the queued input (recording the
// viewers' pointer in `pointer`) and carries out the queued actions until `running` is
// cleared. Sees a stop within 50 ms.
void RunRemoteInteractionLoop(std::atomic<bool>& running, RemotePointer& pointer);

}  // namespace velmor
