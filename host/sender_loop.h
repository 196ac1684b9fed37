#pragma once

#include <string>

#include "host/broadcast_engine.h"
#include "host/host_connection_state.h"
#include "media/call_registry.h"
#include "protocol/session_sender.h"

namespace velmor {

// A viewer that sends nothing for this long is taken to be gone.
inline constexpr int64_t kViewerSilenceLimitMs = 15'000;

// The downstream half of one host connection.
struct SenderContext {
    int socket = -1;
    // Names the connection in log lines.
    std::string tag;
    HostConnectionState& state;
    SessionSender& sender;
    HostBroadcastEngine& engine;
    // The call this host runs: while a meeting guest that can show a shared screen is
    // connected and someone other than the host holds its presenter slot (or nobody
    // does), that guest is sent no desktop.
    const hostcall::CallRegistry& calls;
};

// Sends the viewer the latched tile frames (starting at a key frame, paced to the
// profile's byte-rate ceiling and held at the acknowledgement gate), the video access
// units with their configuration, and keep-alives while there is nothing else. A meeting
// guest the host does not present to gets nothing at all, not even keep-alives, and its
// desktop restarts at a key frame when the host presents again. Returns when the
// connection's running flag or the application's clears, the viewer has been silent for
// 15 s, or a frame or video send fails.
void SenderLoop(SenderContext& context);

}  // namespace velmor
