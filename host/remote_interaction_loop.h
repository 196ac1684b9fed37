#pragma once

#include <atomic>

#include "capture/host_stream_state.h"
#include "host/host_connections.h"
#include "host/remote_actions.h"
#include "host/remote_input_injection.h"
#include "host/remote_interaction_queue.h"

namespace velmor {

// What the remote-interaction thread acts on: the desktop's input, the clipboard's text
// that the clipboard actions paste or type, and the connections it tells of an action
// that did not happen.
struct InteractionTargets {
    RemoteInputInjection& input;
    const ActionClipboard& actionClipboard;
    HostConnections& connections;
};

// Carries out one command: injects its input (recording the viewer's pointer in
// `pointer`), lets go of what a departed viewer held, or runs its action.
void CarryOutRemoteCommand(const RemoteCommand& command, RemotePointer& pointer,
                           const InteractionTargets& targets);

// The body of the remote-interaction thread: injects the input queued in `queue`
// (recording the viewers' pointer in `pointer`) and carries out the queued actions until
// `running` is cleared. It never waits for the clipboard: the viewers' clipboards are
// applied by each connection's apply worker.
// Sees a stop within 50 ms.
void RunRemoteInteractionLoop(std::atomic<bool>& running, RemotePointer& pointer,
                              RemoteInteractionQueue& queue, InteractionTargets targets);

}  // namespace velmor
