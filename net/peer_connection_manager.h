#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "net/peer_connection_hooks.h"
#include "net/peer_datagrams.h"
#include "net/pending_rendezvous.h"
#include "net/relay_connection.h"
#include "net/rendezvous_server.h"
#include "net/signalling_messages.h"
#include "net/socket_thread.h"
#include "platform/thread_group.h"

namespace velmor {

struct PeerConnectionSettings {
    RendezvousServer server;
    uint16_t streamPort = kStreamPort;
    std::chrono::milliseconds lanAttempt{1500};
    std::chrono::milliseconds publicAttempt{300};
    std::chrono::milliseconds punchInterval{50};
    std::chrono::milliseconds punchDuration{2000};
    std::chrono::milliseconds punchedAttempt{300};
    // The host joins the relay this much after its punch phase, so the viewer is there.
    std::chrono::milliseconds hostRelayDelay{300};
    RelayTimeouts relay;
};

// One introduction from the signalling server, shared by the table and its check.
struct PeerSession {
    PeerSession(PeerInfo info, DialContext dial) : info(std::move(info)), dial(std::move(dial)) {}
    const PeerInfo info;
    // As viewer: the user's dial that asked for this introduction (id 0 when none did).
    const DialContext dial;
    // Set after punchedIp and punchedPort are written, once, under the sessions mutex.
    std::atomic<bool> punched{false};
    std::string punchedIp;
    uint16_t punchedPort = 0;
};

// Turns each introduction into a connection, cheapest path first: as viewer the peer's
// local candidates, then its public endpoint; for both ends a UDP hole punch, after
// which the viewer dials the address the punch came from; last the relay. Owns the UDP
// socket that carries the punches and the signalling server's probe, and the thread
// that receives on it.
class PeerConnectionManager {
  public:
    PeerConnectionManager(PendingRendezvousTargets& pending, PeerConnectionSettings settings,
                          PeerConnectionHooks hooks);
    // Stops the checks (each ends within its current bounded step) and the receiver.
    ~PeerConnectionManager();
    PeerConnectionManager(const PeerConnectionManager&) = delete;
    PeerConnectionManager& operator=(const PeerConnectionManager&) = delete;

    // Opens the UDP socket on an ephemeral port and starts the receive thread; false
    // when the socket cannot be had (punching then sends nothing).
    bool Initialize();
    // Records the introduction and starts its check on a thread of its own.
    void OnPeerInfo(const PeerInfo& info);
    // Sends one datagram from the UDP socket; false when it is not open or the send failed.
    bool SendDatagram(const std::string& bytes, const sockaddr_in& to) const;
    // The UDP socket's local port; 0 before Initialize.
    uint16_t Port() const { return receiver_.Port(); }

  private:
    void ReceiveLoop(int socket);
    void HandlePunch(const PunchDatagram& punch, const sockaddr_in& from);
    void HandleVideo(const VideoDatagram& video, const sockaddr_in& from);

    void RunConnectivityCheck(const std::shared_ptr<PeerSession>& session);
    bool ActsAsViewer(const PeerInfo& info) const;
    bool TryLocalCandidates(const PeerSession& session);
    // The peer's public endpoint, then the punch and the address it came from; true when
    // a viewer session was started.
    bool TryAcrossNetworks(PeerSession& session, bool asViewer);
    // Punches towards the public endpoint until a punch or its answer arrives or the
    // punch time is over; true when punched.
    bool Punch(PeerSession& session, const sockaddr_in& publicEndpoint, bool asViewer);
    bool TryDirect(const PeerSession& session, const in_addr& address,
                   std::chrono::milliseconds timeout, ConnectionHistory::Outcome outcome,
                   const std::string& logLine, const std::string& activityLine);
    // Pauses for `duration`; false when the manager is stopping.
    bool Pause(std::chrono::milliseconds duration);
    bool Stopping();

    PendingRendezvousTargets& pending_;
    const PeerConnectionSettings settings_;
    const PeerConnectionHooks hooks_;

    std::atomic<int> udpSocket_{-1};
    SocketThread receiver_;

    std::mutex sessionsMutex_;
    std::unordered_map<std::string, std::shared_ptr<PeerSession>> sessions_;

    std::mutex videoMutex_;
    VideoSequenceGaps videoGaps_;
    std::chrono::steady_clock::time_point lastGapLog_{};

    std::mutex checksMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    // Check threads and the relayed host sessions they start, joined at destruction;
    // finished ones are joined whenever another starts.
    platform::ThreadGroup checks_;
};

}  // namespace velmor
