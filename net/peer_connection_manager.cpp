/*
 * Runs one connectivity check per introduction and owns the UDP socket used for hole punching.
 * OnPeerInfo records a PeerSession in sessions_ and starts RunConnectivityCheck on a checks_
 * thread. The check tries local candidates first, then the public endpoint directly and by
 * punching, then the relay. ReceiveLoop runs on the receiver thread and answers punches, marking
 * sessions punched under sessionsMutex_; this is how Punch learns that a path opened. Setting
 * stopping_ under checksMutex_ cuts every Pause short.
 */
#include "net/peer_connection_manager.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "base/logger.h"
#include "foundation/local_addresses.h"
#include "net/candidate_address.h"
#include "net/tcp_connect.h"

namespace velmor {
namespace {

// Requests 16 MiB for both socket buffers. The kernel can grant less, and the results are
// unchecked.
constexpr int kUdpBufferBytes = 16 * 1024 * 1024;
// Pauses after a failed or empty receive so that a socket in error does not spin the receiver
// thread.
constexpr auto kReceiveRetryPause = std::chrono::milliseconds(5);
// Limits sequence-gap warnings to one per 500 ms, however many gaps arrive.
constexpr auto kGapLogInterval = std::chrono::milliseconds(500);

bool StartsWithAny(const std::string& text, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// A candidate tried on the local network: one of the peer's own interface addresses,
// or a private address of any kind.
bool IsLocalCandidate(const NetCandidate& candidate) {
    return candidate.type == "host" || StartsWithAny(candidate.ip, {"192.168.", "10.", "172."});
}

// The peer's public endpoint: its server-reflexive candidate, or the first address the
// local-network rule does not cover (addresses in 172.* count as public here).
const NetCandidate* PublicEndpoint(const std::vector<NetCandidate>& candidates) {
    for (const NetCandidate& candidate : candidates) {
        // The first match in list order wins, so an earlier non-private address beats a later
        // srflx candidate. A candidate with an empty IP is taken only when its type is srflx.
        if (candidate.type == "srflx" ||
            (!candidate.ip.empty() && !StartsWithAny(candidate.ip, {"192.168.", "10.", "127."}))) {
            return &candidate;
        }
    }
    return nullptr;
}

sockaddr_in Endpoint(const in_addr& address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr = address;
    endpoint.sin_port = htons(port);
    return endpoint;
}

}  // namespace

PeerConnectionManager::PeerConnectionManager(PendingRendezvousTargets& pending,
                                             PeerConnectionSettings settings,
                                             PeerConnectionHooks hooks)
    : pending_(pending), settings_(std::move(settings)), hooks_(std::move(hooks)) {}

PeerConnectionManager::~PeerConnectionManager() {
    {
        std::lock_guard lock(checksMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    checks_.JoinAll();
    udpSocket_ = -1;
    receiver_.Stop();
}

bool PeerConnectionManager::Initialize() {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    // Port 0 lets the system pick the local port.
    if (!BindAnyAddress(socket, 0)) {
        close(socket);
        return false;
    }
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &kUdpBufferBytes, sizeof(kUdpBufferBytes));
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kUdpBufferBytes, sizeof(kUdpBufferBytes));
    udpSocket_ = socket;
    receiver_.Start(socket, [this](int s) { ReceiveLoop(s); });
    return true;
}

bool PeerConnectionManager::SendDatagram(const std::string& bytes, const sockaddr_in& to) const {
    // udpSocket_ is read once, so the test and the send use the same value. A partial send counts
    // as a failure.
    const int socket = udpSocket_;
    return socket >= 0 &&
           sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(bytes.size());
}

void PeerConnectionManager::OnPeerInfo(const PeerInfo& info) {
    // The session this check may open belongs to the dial that asked for the introduction.
    auto session = std::make_shared<PeerSession>(
        info, hooks_.rendezvousDial ? hooks_.rendezvousDial(info.peerId) : DialContext{});
    {
        std::lock_guard lock(sessionsMutex_);
        // A repeated session ID replaces the earlier table entry. The earlier check keeps its own
        // shared pointer.
        sessions_[info.sessionId] = session;
    }
    common::Logger::GetCoreLogger()->info(
        "[NAT][session {}] starting connectivity check ({} candidate(s), role={})", info.sessionId,
        info.candidates.size(), info.role);
    std::lock_guard lock(checksMutex_);
    // Once stopping, no check starts, and the session just added stays in the table.
    if (stopping_) {
        return;
    }
    // If no thread can be had, the check never runs and its session stays in the table.
    if (!checks_.Start([this, session] { RunConnectivityCheck(session); })) {
        common::Logger::GetCoreLogger()->error(
            "[NAT][session {}] No thread could be started for the connectivity check.",
            info.sessionId);
    }
}

bool PeerConnectionManager::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(checksMutex_);
    // Returns false when a stop ends the wait early and true after the full duration. The
    // predicate also catches a stop signalled before the wait began.
    return !stopSignal_.wait_for(lock, duration, [this] { return stopping_; });
}

bool PeerConnectionManager::Stopping() {
    std::lock_guard lock(checksMutex_);
    return stopping_;
}

bool PeerConnectionManager::ActsAsViewer(const PeerInfo& info) const {
    // An explicit "viewer" or "host" role decides. Any other value falls back to whether a dial
    // here is waiting for this peer.
    if (info.role == "viewer" || info.role == "host") {
        return info.role == "viewer";
    }
    return pending_.Contains(info.peerId);
}

bool PeerConnectionManager::TryDirect(const PeerSession& session, const in_addr& address,
                                      std::chrono::milliseconds timeout,
                                      ConnectionHistory::Outcome outcome,
                                      const std::string& logLine, const std::string& activityLine) {
    // Connects to the peer's stream port, not to the candidate's port.
    const auto socket = ConnectTcp(Endpoint(address, settings_.streamPort), timeout);
    if (!socket) {
        return false;
    }
    // On success the pending entry is dropped and the socket passes to startViewerSession. logLine
    // is a runtime format taking the session ID, address and port, in that order.
    pending_.Remove(session.info.peerId);
    const std::string dotted = DottedIpv4(address);
    common::Logger::GetCoreLogger()->info(fmt::runtime(logLine), session.info.sessionId, dotted,
                                          settings_.streamPort);
    hooks_.activity(activityLine);
    hooks_.startViewerSession(session.dial, *socket, dotted, outcome);
    return true;
}

bool PeerConnectionManager::TryLocalCandidates(const PeerSession& session) {
    const auto own = hooks_.ownAddresses();
    for (const NetCandidate& candidate : session.info.candidates) {
        if (Stopping()) {
            return false;
        }
        // Passing own addresses keeps candidates that name this machine from being dialled.
        const auto address = DiallableCandidateAddress(candidate.ip, own);
        // Local candidates are tried in list order, each with the lanAttempt timeout. The first
        // connection ends the search, and a stop ends it with false.
        if (IsLocalCandidate(candidate) && address &&
            TryDirect(session, *address, settings_.lanAttempt, ConnectionHistory::Outcome::Lan,
                      "[DIRECT-LAN-TCP][session {}] SUCCESS via {}:{}",
                      "[+] Direct Local LAN P2P Connected (< 1ms)!")) {
            return true;
        }
    }
    return false;
}

bool PeerConnectionManager::Punch(PeerSession& session, const sockaddr_in& publicEndpoint,
                                  bool asViewer) {
    auto log = common::Logger::GetCoreLogger();
    const std::string address = DottedIpv4(publicEndpoint.sin_addr);
    log->info("[WAN-P2P][session {}] Initiating UDP NAT hole punch to {}:{}",
              session.info.sessionId, address, ntohs(publicEndpoint.sin_port));
    const std::string punch =
        ComposePunch(session.info.sessionId, asViewer ? 'V' : 'H', session.info.sessionToken);
    // Each round punches both the port the peer reported and its stream port.
    sockaddr_in streamPort = publicEndpoint;
    streamPort.sin_port = htons(settings_.streamPort);
    const auto start = std::chrono::steady_clock::now();
    // HandlePunch sets session.punched on the receiver thread when a valid punch or
    // acknowledgement arrives.
    while (!session.punched) {
        SendDatagram(punch, publicEndpoint);
        SendDatagram(punch, streamPort);
        if (!Pause(settings_.punchInterval)) {
            return false;
        }
        // The duration is checked after each pause. For example, with a 100 ms interval and a 2000
        // ms duration, about 20 rounds are sent, and the last may end just past 2000 ms.
        if (std::chrono::steady_clock::now() - start > settings_.punchDuration) {
            break;
        }
    }
    if (!session.punched) {
        log->info(
            "[WAN-P2P][session {}] UDP punch did not open a path within {} ms (likely symmetric "
            "NAT or UDP blocked) - falling back to relay.",
            session.info.sessionId, settings_.punchDuration.count());
    }
    return session.punched;
}

bool PeerConnectionManager::TryAcrossNetworks(PeerSession& session, bool asViewer) {
    const NetCandidate* endpoint = PublicEndpoint(session.info.candidates);
    const auto own = hooks_.ownAddresses();
    const auto publicAddress =
        endpoint ? DiallableCandidateAddress(endpoint->ip, own) : std::nullopt;
    // No usable public address, or a stop, returns false. The caller then moves on to the relay.
    if (!publicAddress || Stopping()) {
        return false;
    }
    // Only the viewer dials the public address directly. The host goes straight to punching.
    if (asViewer &&
        TryDirect(session, *publicAddress, settings_.publicAttempt, ConnectionHistory::Outcome::P2p,
                  "[WAN-P2P][session {}] SUCCESS direct WAN TCP via {}:{}",
                  "[+] Direct WAN P2P Connected! Zero VPS Load (< 15ms).")) {
        return true;
    }
    // Without a reported port, no punch can be aimed. The host returns false even after a
    // successful punch, because only the viewer dials the opened path.
    if (endpoint->port == 0 ||
        !Punch(session, Endpoint(*publicAddress, endpoint->port), asViewer) || !asViewer) {
        return false;
    }
    std::string punchedIp;
    {
        std::lock_guard lock(sessionsMutex_);
        punchedIp = session.punchedIp;
    }
    // Prefers the address the punch actually came from, which may differ from the reported one. If
    // DiallableCandidateAddress refuses that address, the result is false.
    const auto target =
        punchedIp.empty() ? publicAddress : DiallableCandidateAddress(punchedIp, own);
    return target &&
           TryDirect(session, *target, settings_.punchedAttempt, ConnectionHistory::Outcome::P2p,
                     "[WAN-P2P][session {}] SUCCESS direct P2P NAT punch via {}:{}",
                     "[+] Direct WAN P2P NAT Punch Succeeded! Direct Stream Active.");
}

void PeerConnectionManager::RunConnectivityCheck(const std::shared_ptr<PeerSession>& session) {
    auto log = common::Logger::GetCoreLogger();
    const PeerInfo& info = session->info;
    const bool asViewer = ActsAsViewer(info);
    // A viewer-role introduction that no pending dial asked for is logged and dropped, then falls
    // through to the erase below.
    if (asViewer && !pending_.Contains(info.peerId)) {
        log->warn("[NAT][session {}] Introduction to {} that no dial here asked for - ignored.",
                  info.sessionId, info.peerId);
    } else if ((asViewer && TryLocalCandidates(*session)) ||
               TryAcrossNetworks(*session, asViewer)) {
        // A direct path leaves the session in the table: punches for it are still answered.
        return;
    } else if (asViewer) {
        log->info(
            "[CONNECTIVITY][session {}] Direct P2P not reachable, routing via High-Speed VPS "
            "Relay TCP",
            info.sessionId);
        // The viewer falls back to the relay at once, carrying its dial.
        AttemptVpsRelay({info.sessionId, info.peerId, true, session->dial}, settings_.server,
                        pending_, hooks_, checks_, settings_.relay);
    } else if (Pause(settings_.hostRelayDelay)) {
        log->info("[CONNECTIVITY][session {}] Host routing via High-Speed VPS Relay TCP",
                  info.sessionId);
        AttemptVpsRelay({info.sessionId, info.peerId, false, {}}, settings_.server, pending_,
                        hooks_, checks_, settings_.relay);
    }
    // After this erase, punches for the session are ignored.
    std::lock_guard lock(sessionsMutex_);
    sessions_.erase(info.sessionId);
}

void PeerConnectionManager::ReceiveLoop(int socket) {
    std::array<uint8_t, 2048> buffer{};
    while (receiver_.Running()) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // Datagrams longer than 2047 bytes arrive truncated.
        const ssize_t received = recvfrom(socket, buffer.data(), buffer.size() - 1, 0,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 1) {
            receiver_.PauseFor(kReceiveRetryPause);
            continue;
        }
        const auto datagram =
            ParsePeerDatagram(std::span(buffer.data(), static_cast<size_t>(received)));
        // Datagrams that parse as neither punch nor video are dropped.
        if (const auto* punch = std::get_if<PunchDatagram>(&datagram)) {
            HandlePunch(*punch, from);
        } else if (const auto* video = std::get_if<VideoDatagram>(&datagram)) {
            HandleVideo(*video, from);
        }
    }
}

void PeerConnectionManager::HandlePunch(const PunchDatagram& punch, const sockaddr_in& from) {
    // The lock is held through the whole handling, so the session cannot be erased or replaced
    // mid-use.
    std::lock_guard lock(sessionsMutex_);
    const auto found = sessions_.find(punch.sessionId);
    if (found == sessions_.end()) {
        return;
    }
    PeerSession& session = *found->second;
    // An empty token is refused even when the session's own token is empty.
    if (punch.token.empty() || punch.token != session.info.sessionToken) {
        auto log = common::Logger::GetCoreLogger();
        if (punch.answer) {
            log->warn("[NAT] PUNCH_ACK for session {} rejected - bad or missing token",
                      punch.sessionId);
        } else {
            log->warn("[NAT] PUNCH for session {} rejected - bad or missing token (from {}:{})",
                      punch.sessionId, DottedIpv4(from.sin_addr), ntohs(from.sin_port));
        }
        return;
    }
    if (!punch.answer) {
        // Only a punch gets an acknowledgement. Answering acknowledgements too would make two
        // peers echo each other without end.
        SendDatagram(ComposePunchAck(punch.sessionId, punch.token), from);
    }
    // The first valid punch or acknowledgement fixes the path. Later ones from other addresses do
    // not move it.
    if (!session.punched) {
        session.punchedIp = DottedIpv4(from.sin_addr);
        session.punchedPort = ntohs(from.sin_port);
        session.punched = true;
    }
}

void PeerConnectionManager::HandleVideo(const VideoDatagram& video, const sockaddr_in& from) {
    std::lock_guard lock(videoMutex_);
    // Video datagrams only feed the gap tracker here. A reported gap is logged at most once per
    // interval.
    const auto gap = videoGaps_.Observe(video);
    const auto now = std::chrono::steady_clock::now();
    if (gap && now - lastGapLog_ >= kGapLogInterval) {
        lastGapLog_ = now;
        common::Logger::GetCoreLogger()->warn(
            "[UDP-VIDEO] Sequence gap on {}:{} (expected #{}, got #{}) - requesting IDR resync.",
            DottedIpv4(from.sin_addr), ntohs(from.sin_port), gap->expected, gap->received);
    }
}

}  // namespace velmor
