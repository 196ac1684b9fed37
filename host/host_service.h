#pragma once

#include "host/broadcast_engine.h"
#include "host/host_connections.h"
#include "host/peer_lockout.h"
#include "host/temporary_access_code.h"

namespace velmor {

// What the host side of the process keeps from start-up to quit, for every viewer
// connection it serves: the application builds one and hands it to each connection by
// reference; a test builds its own.
struct HostService {
    // What a viewer's secret is judged against.
    sessionauth::TemporaryAccessCode accessCode;
    sessionauth::PeerLockout lockout;
    // Before the engine, whose interaction thread answers viewers through them.
    HostConnections connections;
    HostBroadcastEngine engine{connections};
};

}  // namespace velmor
