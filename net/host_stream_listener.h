#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/net_ports.h"
#include "net/socket_thread.h"

namespace velmor {

// Serves one accepted viewer socket until the connection ends: the host side of a
// viewer connection. `tag` names the connection in log lines; `viaRelay` is false for
// sockets accepted here. The socket stays the caller's; it is closed after this returns.
using HostConnectionRunner = std::function<void(int socket, const std::string& tag, bool viaRelay)>;

// The host session service's side of a viewer connection: what the running
// application serves each accepted socket with.
HostConnectionRunner HostViewerConnectionRunner();

// The host stream listener: accepts viewers on a TCP port and runs each accepted
// socket on a detached thread of its own. The listener keeps no list of them.
class HostStreamListener {
  public:
    explicit HostStreamListener(HostConnectionRunner runner, uint16_t port = kStreamPort);

    // Binds, listens and starts the accept thread. False, with a log line, when the
    // port cannot be had; the rest of the program keeps running.
    bool Start();
    // Ends the accept thread; connections already accepted run on.
    void Stop() { thread_.Stop(); }
    uint16_t Port() const { return thread_.Port(); }

  private:
    void AcceptLoop(int listenSocket);

    HostConnectionRunner runner_;
    uint16_t port_;
    SocketThread thread_;
};

}  // namespace velmor
