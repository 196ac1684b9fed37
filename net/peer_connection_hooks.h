#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/connection_history.h"
#include "net/host_stream_listener.h"

namespace velmor {

// What a connectivity check and a relay join hand their results to. The defaults are
// the running application's: this machine's addresses from the start-up list, the
// viewer session start and the connect card; relayed viewers are served by `hostRunner`.
struct PeerConnectionHooks {
    explicit PeerConnectionHooks(HostConnectionRunner hostRunner);

    // This machine's own addresses, never dialled as a peer's candidate.
    std::function<std::vector<std::string>()> ownAddresses;
    // Takes over a connected socket as a viewer session.
    std::function<void(int socket, const std::string& peer, ConnectionHistory::Outcome)>
        startViewerSession;
    // Serves a relayed socket as an inbound viewer connection.
    HostConnectionRunner hostRunner;
    // The dial in progress could not be completed through the relay.
    std::function<void(const std::string& reason)> viewerRelayFailed;
};

}  // namespace velmor
