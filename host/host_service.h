#pragma once

#include "host/broadcast_engine.h"
#include "host/host_connections.h"

namespace velmor {

// What the host side of the process keeps from start-up to quit, for every viewer
// connection it serves: the application builds one and hands it to each connection by
// reference; a test builds its own.
struct HostService {
    // Before the engine, whose interaction thread answers viewers through them.
    HostConnections connections;
    HostBroadcastEngine engine{connections};
};

}  // namespace velmor
