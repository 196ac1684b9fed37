#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/connection_history.h"
#include "net/host_stream_listener.h"
#include "viewer/dial_context.h"

namespace velmor {

class ViewerService;

// What a connectivity check and a relay join hand their results to. The default own
// addresses are the loopback address only, and there are no activity lines; relayed
// viewers are served by `hostRunner`; AddViewerHooks adds a viewer service's side,
// without which a socket for a viewer session is closed.
struct PeerConnectionHooks {
    explicit PeerConnectionHooks(HostConnectionRunner hostRunner);

    // This machine's own addresses, never dialled as a peer's candidate.
    std::function<std::vector<std::string>()> ownAddresses;
    // The user's dial waiting for an introduction to `peerId`; id 0 when none is.
    std::function<DialContext(const std::string& peerId)> rendezvousDial;
    // Takes over a connected socket as a viewer session of `dial`.
    std::function<void(const DialContext& dial, int socket, const std::string& peer,
                       ConnectionHistory::Outcome)>
        startViewerSession;
    // Serves a relayed socket as an inbound viewer connection.
    HostConnectionRunner hostRunner;
    // `dial` could not be completed through the relay.
    std::function<void(const DialContext& dial, const std::string& reason)> viewerRelayFailed;
    // Lines for the activity journal: a path found, the relay joined and left.
    std::function<void(const std::string& line)> activity;
};

// Hands introductions this machine asked for as viewer to `viewer`: its dials, its
// session start, its status line and connect card.
void AddViewerHooks(PeerConnectionHooks& hooks, ViewerService& viewer);

}  // namespace velmor
