#pragma once

#include <atomic>

#include "capture/host_stream_state.h"
#include "clipboard/clipboard_sync.h"
#include "host/host_connections.h"
#include "host/remote_actions.h"
#include "host/remote_input_injection.h"
#include "host/remote_interaction_queue.h"

namespace velmor {

// What the remote-interaction thread acts on: the desktop's input, what the
// type-the-clipboard action types, the connections it tells of an action that did not
// happen, and the clipboard sync the viewers' clipboards are applied through.
struct InteractionTargets {
    RemoteInputInjection& input;
    const ClipboardTextReader& clipboardText;
    HostConnections& connections;
    ClipboardSync& clipboard;
};

// The body of the remote-interaction thread: injects the input queued in `queue`
// (recording the viewers' pointer in `pointer`), puts the queued clipboards on the
// targets' clipboard and carries out the queued actions until `running` is cleared.
// Sees a stop within 50 ms.
void RunRemoteInteractionLoop(std::atomic<bool>& running, RemotePointer& pointer,
                              RemoteInteractionQueue& queue, InteractionTargets targets);

}  // namespace velmor
