#pragma once

#include <atomic>

#include "capture/host_stream_state.h"
#include "clipboard/clipboard_sync.h"
#include "host/host_connections.h"
#include "host/remote_interaction_queue.h"

namespace velmor {

// The body of the remote-interaction thread: injects the input queued in `queue`
// (recording the viewers' pointer in `pointer`), puts the queued clipboards on
// `clipboard` and carries out the queued actions until `running` is cleared, telling a
// viewer through `connections` of an action that did not happen. Sees a stop within
// 50 ms.
void RunRemoteInteractionLoop(std::atomic<bool>& running, RemotePointer& pointer,
                              RemoteInteractionQueue& queue, HostConnections& connections,
                              ClipboardSync& clipboard);

}  // namespace velmor
