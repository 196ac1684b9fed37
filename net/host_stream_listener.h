#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/peer_admission_scope.h"
#include "host/host_service.h"
#include "net/net_ports.h"
#include "net/socket_thread.h"
#include "net/unadmitted_connections.h"
#include "platform/thread_group.h"

namespace velmor {

// Serves one accepted viewer socket until the connection ends: the host side of a
// viewer connection. `tag` names the connection in log lines; `viaRelay` is false for
// sockets accepted here. The socket stays the caller's; it is closed after this returns.
using HostConnectionRunner = std::function<void(int socket, const std::string& tag, bool viaRelay)>;

// The host service's side of a viewer connection: what the running application serves
// each accepted socket with. `host` outlives every connection the runner serves.
HostConnectionRunner HostViewerConnectionRunner(HostService& host);

// The host stream listener: accepts viewers on a TCP port and runs each accepted
// socket on a thread of its own, which the listener owns and joins: finished ones as
// it accepts more, the rest when it goes (after the application closed its live
// connections, or after the test's peers went). Connections whose peer is not admitted yet
// are bounded (UnadmittedConnections): when no place can be had, even by displacing a
// slow peer or one of the busiest address, and from an address `lockout` still holds
// after wrong secrets, a socket is closed as soon as it is accepted. Lines about
// peers never admitted are folded into a summary (PeerAdmissionScope). A connection
// for which no thread can be made is closed.
class HostStreamListener {
  public:
    // accept4's shape. Tests put one in front of it to fail the way a process out of
    // descriptors does: really exhausting them also starves every other thread.
    using AcceptCall = std::function<int(int listenSocket, sockaddr* peer, socklen_t* length)>;

    // `lockout` outlives the listener.
    HostStreamListener(HostConnectionRunner runner, const sessionauth::PeerLockout& lockout,
                       uint16_t port = kStreamPort,
                       size_t totalCap = UnadmittedConnections::kDefaultTotalCap,
                       size_t perAddressCap = UnadmittedConnections::kDefaultPerAddressCap);
    // Stops accepting, shuts down the connections of peers not yet admitted, and waits
    // for every connection's thread.
    ~HostStreamListener();
    HostStreamListener(const HostStreamListener&) = delete;
    HostStreamListener& operator=(const HostStreamListener&) = delete;

    // Raises the descriptor limit, binds, listens and starts the accept thread. False, with a log
    // line, when the port cannot be had; the rest of the program keeps running.
    bool Start();
    // Ends the accept thread; connections already accepted run on until they end, and
    // the listener waits for them when it goes.
    void Stop() { thread_.Stop(); }
    uint16_t Port() const { return thread_.Port(); }
    // Before Start().
    void UseAccept(AcceptCall accept) { accept_ = std::move(accept); }

  private:
    void AcceptLoop(int listenSocket);
    void AcceptAllWaiting(int listenSocket);
    void PauseAfterFailedAccept();
    void Serve(int socket, const std::string& address);

    HostConnectionRunner runner_;
    const sessionauth::PeerLockout& lockout_;
    uint16_t port_;
    std::shared_ptr<UnadmittedConnections> unadmitted_;
    // The host's summary of peers never admitted; the connections' threads count into it
    // until they are joined.
    NeverAdmittedSummary neverAdmitted_;
    AcceptCall accept_;
    // Used by the accept thread only.
    bool threadFailureSaid_ = false;
    std::chrono::milliseconds retryPause_{};
    uint64_t failuresUnsaid_ = 0;
    // Declared before the accept thread, so that thread ends (and starts no more) first.
    platform::ThreadGroup connections_;
    SocketThread thread_;
};

}  // namespace velmor
