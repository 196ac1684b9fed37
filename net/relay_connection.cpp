#include "net/relay_connection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include "base/logger.h"
#include "foundation/socket_io.h"
#include "net/dial_target.h"
#include "net/tcp_connect.h"

namespace velmor {
namespace {

// True once the first bytes of the other end arrived: the relay has paired the two.
bool WaitForPeerBytes(int socket, std::chrono::milliseconds limit) {
    pollfd watch{socket, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&watch, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    char byte = 0;
    return ready > 0 && recv(socket, &byte, 1, MSG_PEEK) == 1;
}

// `peerId` is the viewer's device ID, which names it in this host's lines. The host
// waits at the relay for every introduction, also for a viewer that then connects
// directly: the activity pane hears of the relay only when a viewer came through it.
void ServeAsHost(int socket, std::string sessionId, std::string peerId, std::string relayAddress,
                 const PeerConnectionHooks& hooks, std::chrono::milliseconds peerJoin) {
    auto log = common::Logger::GetCoreLogger();
    if (WaitForPeerBytes(socket, peerJoin)) {
        log->info("[RELAY][session {}] Relay paired! Starting as HOST...", sessionId);
        hooks.activity("[*] A viewer came through the Cloud Relay (" + relayAddress + ").");
        hooks.hostRunner(socket, "viewer " + GroupedDeviceId(peerId) + " (relay)", true);
        hooks.activity("[Host] Relay client session ended.");
    } else {
        log->info("[RELAY][session {}] No viewer came through the relay - leaving it.", sessionId);
    }
    close(socket);
}

}  // namespace

int JoinRelay(const RendezvousServer& server, const std::string& sessionId,
              std::chrono::milliseconds timeout) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.relayPort);
    if (inet_pton(AF_INET, server.address.c_str(), &address.sin_addr) != 1) {
        return -1;
    }
    const auto socket = ConnectTcp(address, timeout);
    if (!socket) {
        return -1;
    }
    const std::string line = sessionId + "\n";
    if (!SocketSendAll(*socket, {reinterpret_cast<const uint8_t*>(line.data()), line.size()})) {
        close(*socket);
        return -1;
    }
    return *socket;
}

void AttemptVpsRelay(const RelayJoin& join, const RendezvousServer& server,
                     PendingRendezvousTargets& pending, const PeerConnectionHooks& hooks,
                     platform::ThreadGroup& hostThreads, const RelayTimeouts& timeouts) {
    auto log = common::Logger::GetCoreLogger();
    log->info("[RELAY] Initiating connection to Cloud VPS Relay at {}:{}", server.address,
              server.relayPort);
    if (join.asViewer) {
        hooks.activity("[*] Connecting to Cloud Relay (" + server.address + ")...");
    }
    const int socket = JoinRelay(server, join.sessionId, timeouts.connect);
    if (socket < 0) {
        log->error("[RELAY] Failed to connect to VPS Relay");
        if (join.asViewer && hooks.viewerRelayFailed) {
            hooks.viewerRelayFailed(join.dial, "Could not reach the relay server.");
        }
        return;
    }
    pending.Remove(join.peerId);
    if (!join.asViewer) {
        const bool started =
            hostThreads.Start([socket, sessionId = join.sessionId, peerId = join.peerId,
                               address = server.address, hooks, timeouts] {
                ServeAsHost(socket, sessionId, peerId, address, hooks, timeouts.peerJoin);
            });
        if (!started) {
            log->error("[RELAY][session {}] No thread could be started to serve the relay.",
                       join.sessionId);
            close(socket);
        }
        return;
    }
    // The viewer speaks first, so it cannot see the pairing before its session starts;
    // a host that never joins ends the session at the handshake's time-out.
    log->info("[RELAY][session {}] Joined the relay; starting as VIEWER...", join.sessionId);
    hooks.startViewerSession(join.dial, socket, server.address + " (Relay)",
                             ConnectionHistory::Outcome::Relay);
}

}  // namespace velmor
