#include "net/host_stream_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/logger.h"
#include "foundation/local_addresses.h"
#include "foundation/peer_admission_scope.h"
#include "host/heap_return.h"
#include "host/host_viewer_connection.h"
#include "host/peer_lockout.h"
#include "platform/descriptor_limit.h"

namespace velmor {
namespace {

// Room for the connections a flood opens between two accepts: with a short queue the
// kernel drops the owner's connection attempt among them, and its retry comes a second
// or more later. The system's largest (the kernel caps it at net.core.somaxconn).
constexpr int kListenBacklog = SOMAXCONN;
// After a failed accept the listener pauses, longer while failures go on: a process
// out of descriptors would otherwise spin. A success starts again from the shortest.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);
constexpr auto kLongestAcceptRetryPause = std::chrono::milliseconds(1600);
// How long the idle accept waits before it writes a due summary of turned-away peers.
constexpr int kIdleLookMs = 1000;

// True when a connection is waiting; false after kIdleLookMs or when the wait failed.
bool WaitForConnection(int listenSocket) {
    pollfd readable{listenSocket, POLLIN, 0};
    return poll(&readable, 1, kIdleLookMs) > 0;
}

}  // namespace

HostConnectionRunner HostViewerConnectionRunner(HostService& host) {
    return [&host](int socket, const std::string& tag, bool viaRelay) {
        RunHostViewerConnection(host, socket, tag.c_str(), viaRelay);
    };
}

HostStreamListener::HostStreamListener(HostConnectionRunner runner,
                                       const sessionauth::PeerLockout& lockout,
                                       ActivityJournal& activity, uint16_t port, size_t totalCap,
                                       size_t perAddressCap)
    : runner_(std::move(runner)),
      lockout_(lockout),
      activity_(activity),
      port_(port),
      unadmitted_(std::make_shared<UnadmittedConnections>(totalCap, perAddressCap)),
      accept_([](int listenSocket, sockaddr* peer, socklen_t* length) {
          return accept4(listenSocket, peer, length, SOCK_CLOEXEC);
      }) {}

HostStreamListener::~HostStreamListener() {
    thread_.Stop();
    // Admitted connections are the application's to close; a peer still in its
    // handshake or opening exchange would otherwise hold the quit until its deadline.
    unadmitted_->ShutDownAll();
    connections_.JoinAll();
}

bool HostStreamListener::Start() {
    auto log = common::Logger::GetCoreLogger();
    // Descriptors are what a flood of connections exhausts first; with the soft limit
    // at the hard one, our own caps are met long before it.
    const unsigned long descriptors = platform::RaiseDescriptorLimitToHard();
    log->info("[HOST] Open descriptor limit {}", descriptors);
    // Non-blocking: a peer that gives up between the wake-up and the accept must not
    // leave the accept thread blocked.
    const int listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenSocket < 0) {
        log->error("[HOST] Failed to create TCP socket for streaming listener");
        return false;
    }
    AllowQuickRebind(listenSocket);
    if (!BindAnyAddress(listenSocket, port_) || listen(listenSocket, kListenBacklog) != 0) {
        ReportPortTaken(activity_, "TCP stream", port_, errno);
        close(listenSocket);
        return false;
    }
    thread_.Start(listenSocket, [this](int socket) { AcceptLoop(socket); });
    log->info("[HOST] Listening for incoming viewer sessions on port {}", Port());
    activity_.Append("[+] Host listener active on TCP port " + std::to_string(Port()));
    return true;
}

void HostStreamListener::AcceptLoop(int listenSocket) {
    retryPause_ = kAcceptRetryPause;
    while (thread_.Running()) {
        neverAdmitted_.FlushIfDue();
        ReturnOwedHeap();
        if (WaitForConnection(listenSocket)) {
            AcceptAllWaiting(listenSocket);
        }
    }
}

void HostStreamListener::AcceptAllWaiting(int listenSocket) {
    // One wake-up takes every queued connection: taking one per poll let a flood fill
    // the kernel's queue faster than it was emptied.
    while (thread_.Running()) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        const int socket = accept_(listenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (socket >= 0) {
            retryPause_ = kAcceptRetryPause;
            failuresUnsaid_ = 0;
            Serve(socket, DottedIpv4(peer.sin_addr));
            neverAdmitted_.FlushIfDue();
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;  // the peer gave up before we took it
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && thread_.Running()) {
            PauseAfterFailedAccept();
        }
        return;
    }
}

void HostStreamListener::PauseAfterFailedAccept() {
    // Said when failures start, then once per pause at its longest with the count,
    // never once per failure.
    ++failuresUnsaid_;
    if (retryPause_ == kAcceptRetryPause || retryPause_ == kLongestAcceptRetryPause) {
        common::Logger::GetCoreLogger()->error(
            "[HOST] Could not accept a connection ({}); {} failure(s), retrying in {} ms",
            std::strerror(errno), failuresUnsaid_, retryPause_.count());
        failuresUnsaid_ = 0;
    }
    thread_.PauseFor(retryPause_);
    retryPause_ = std::min(retryPause_ * 2, kLongestAcceptRetryPause);
}

void HostStreamListener::Serve(int socket, const std::string& address) {
    // Turned away before any handshake costs us anything: an address still waiting
    // after wrong secrets, and connections for which no place can be had.
    const std::optional<uint64_t> place =
        lockout_.LockedOut(address) ? std::nullopt : unadmitted_->TryEnter(address, socket);
    if (!place) {
        close(socket);
        neverAdmitted_.Count(address);
        return;
    }
    const bool started =
        connections_.Start([runner = runner_, &activity = activity_, unadmitted = unadmitted_,
                            &summary = neverAdmitted_, socket, address, place = *place] {
            PeerAdmissionScope scope(summary, address, [&] { unadmitted->Leave(place); });
            LogAboutPeer(common::LogLevel::kInfo, "[HOST] Accepted incoming connection from {}",
                         address);
            AppendActivityAboutPeer(activity, "[+] Inbound connection request from " + address);
            // An admitted viewer's session says in the activity how it ended; a peer
            // never admitted is one count in the summary.
            runner(socket, "viewer " + address, false);
            // Before the close: a place held names an open socket.
            unadmitted->Leave(place);
            close(socket);
        });
    if (started) {
        threadFailureSaid_ = false;
        return;
    }
    unadmitted_->Leave(*place);
    close(socket);
    if (!threadFailureSaid_) {
        threadFailureSaid_ = true;
        common::Logger::GetCoreLogger()->error(
            "[HOST] No thread could be started for a connection from {}; closing such "
            "connections until threads are available again.",
            address);
    }
}

}  // namespace velmor
