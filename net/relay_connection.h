#pragma once

#include <chrono>
#include <string>

#include "net/peer_connection_hooks.h"
#include "net/pending_rendezvous.h"
#include "net/rendezvous_server.h"
#include "platform/thread_group.h"

namespace velmor {

// One end of an introduction joining the relay.
struct RelayJoin {
    std::string sessionId;
    std::string peerId;
    bool asViewer = false;
    // As viewer: the dial the session it opens belongs to.
    DialContext dial;
};

struct RelayTimeouts {
    std::chrono::milliseconds connect{5000};
    // How long a host waits for the viewer's first bytes through the relay. The host
    // also joins after a direct success, when no viewer will come.
    std::chrono::milliseconds peerJoin{15000};
};

// A socket connected to `server`'s relay with the join line naming `sessionId` sent, or
// -1.
int JoinRelay(const RendezvousServer& server, const std::string& sessionId,
              std::chrono::milliseconds timeout);

// Joins the relay for one introduction: connects to the server's relay port, sends the
// session id and a line feed, and then runs the ordinary session over the socket, as
// viewer (a viewer session labelled "<server> (Relay)") or as host (a thread of
// `hostThreads` serving the socket once the viewer's bytes arrive). Returns once the
// socket is handed over or the attempt failed.
void AttemptVpsRelay(const RelayJoin& join, const RendezvousServer& server,
                     PendingRendezvousTargets& pending, const PeerConnectionHooks& hooks,
                     platform::ThreadGroup& hostThreads, const RelayTimeouts& timeouts = {});

}  // namespace velmor
