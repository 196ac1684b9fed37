/*
 * Keeps a TCP connection to the signalling server on a thread of its own. It connects, registers
 * this device, sends heartbeats and passes each introduction to the peer connection manager, then
 * reconnects after a pause whenever the connection ends. socketMutex_ guards socket_ and
 * stopping_, and socketChanged_ wakes both the pause between attempts and a connect request
 * waiting for a socket. Stop shuts the socket down so the blocked receive returns, then joins the
 * thread.
 */
#include "net/signalling_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "foundation/socket_io.h"
#include "net/tcp_connect.h"

namespace velmor {
namespace {

// Each recv reads at most this many bytes; SignallingLineBuffer joins lines that span several
// reads.
constexpr size_t kReceiveChunkBytes = 1023;

sockaddr_in ServerEndpoint(const RendezvousServer& server, uint16_t port, bool& valid) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    // Only numeric IPv4 text parses. A host name or an empty address leaves valid false.
    valid = inet_pton(AF_INET, server.address.c_str(), &endpoint.sin_addr) == 1;
    return endpoint;
}

void SetSocketTimeouts(int socket, std::chrono::milliseconds timeout) {
    timeval value{};
    // 1500 ms becomes 1 s and 500000 µs. The receive timeout makes recv return EAGAIN now and
    // then, which is how RunConnection gets to send heartbeats and enforce the register deadline.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

}  // namespace

SignallingClient::SignallingClient(std::string deviceId, PendingRendezvousTargets& pending,
                                   PeerConnectionManager* manager, SignallingSettings settings,
                                   SignallingHooks hooks)
    : deviceId_(std::move(deviceId)),
      pending_(pending),
      manager_(manager),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)) {}

void SignallingClient::Start() {
    std::lock_guard lock(socketMutex_);
    // Cleared under the mutex so a client that was stopped before can serve again.
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
}

void SignallingClient::Stop() {
    {
        std::lock_guard lock(socketMutex_);
        stopping_ = true;
        if (socket_ >= 0) {
            // Wakes the client thread's blocked receive; it closes the socket itself.
            shutdown(socket_, SHUT_RDWR);
        }
    }
    // Wakes a Pause between attempts and a RequestConnect waiting for a socket.
    socketChanged_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool SignallingClient::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(socketMutex_);
    // wait_for returns the predicate's value, so this is true only when the whole duration passed
    // without a stop and the application is still running.
    return !socketChanged_.wait_for(lock, duration, [this] { return stopping_; }) && g_appRunning;
}

bool SignallingClient::Send(const std::string& line) {
    std::lock_guard lock(socketMutex_);
    // Holding the mutex serialises the heartbeats from the client thread with connect requests
    // from other threads, so their lines never interleave. It also makes Stop's shutdown wait for
    // a send in progress.
    return socket_ >= 0 &&
           SocketSendAll(socket_, {reinterpret_cast<const uint8_t*>(line.data()), line.size()});
}

void SignallingClient::Run() {
    auto log = common::Logger::GetCoreLogger();
    log->info("[VPS] Starting Cloud Rendezvous Signaling Client for {}", settings_.server.address);
    bool valid = false;
    const sockaddr_in endpoint =
        ServerEndpoint(settings_.server, settings_.server.signallingPort, valid);
    if (!valid) {
        log->warn(
            "[VPS] No rendezvous server address is configured ('{}') - devices are found "
            "by ID on this network only.",
            settings_.server.address);
        // The thread ends here, and every later RequestConnect fails its send and reports the
        // server unavailable.
        return;
    }
    while (g_appRunning) {
        const auto socket = ConnectTcp(endpoint, settings_.connectTimeout);
        auto pause = settings_.connectFailedPause;
        // A failed allocation in ConnectTcp waits reconnectPause; any other connect failure waits
        // connectFailedPause.
        if (!socket && socket.error().code == common::ErrorCode::kAllocationFailed) {
            pause = settings_.reconnectPause;
        } else if (socket) {
            bool serving = false;
            {
                std::lock_guard lock(socketMutex_);
                // If Stop came during the connect, the socket is never published. It is closed
                // below, and Pause then returns false.
                serving = !stopping_;
                socket_ = serving ? *socket : -1;
            }
            socketChanged_.notify_all();
            if (serving) {
                pause = RunConnection(*socket);
            }
            {
                std::lock_guard lock(socketMutex_);
                // Cleared under the mutex before close, so no other thread can send on, or shut
                // down, a descriptor number that close may hand to a new socket.
                socket_ = -1;
            }
            close(*socket);
        }
        // Reported after every attempt, including connects that failed.
        hooks_.relayOnline(false);
        if (!Pause(pause)) {
            break;
        }
    }
}

std::chrono::milliseconds SignallingClient::RunConnection(int socket) {
    auto log = common::Logger::GetCoreLogger();
    const auto registerTime = std::chrono::steady_clock::now();
    auto lastHeartbeat = registerTime;
    SetSocketTimeouts(socket, settings_.receiveTimeout);
    Send(ComposeRegisterLine(deviceId_, hooks_.lanIp(), kStreamPort));
    log->info("[VPS] Registering ID {} with {} - awaiting register_ack.", deviceId_,
              settings_.server.address);

    SignallingLineBuffer buffer;
    bool registered = false;
    bool idInUse = false;
    std::array<char, kReceiveChunkBytes> chunk{};
    while (g_appRunning) {
        const ssize_t received = recv(socket, chunk.data(), chunk.size(), 0);
        const auto now = std::chrono::steady_clock::now();
        // A receive timeout, not a closed socket. Once registered, a heartbeat goes out when
        // heartbeatInterval has passed since the last one, counted from the register line at
        // first. Before the ack arrives, the connection is dropped once registerAckTimeout has
        // passed.
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (registered && now - lastHeartbeat >= settings_.heartbeatInterval) {
                if (!Send(ComposeHeartbeatLine())) {
                    log->warn("[VPS] Heartbeat send failed - reconnecting.");
                    break;
                }
                lastHeartbeat = now;
            }
            if (!registered && now - registerTime >= settings_.registerAckTimeout) {
                // Integer division, so a 2500 ms timeout is logged as 2.
                log->warn("[VPS] No register_ack within {}s - reconnecting.",
                          settings_.registerAckTimeout.count() / 1000);
                break;
            }
            continue;
        }
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // 0 is a close by the server, or the result of Stop's shutdown; any other error also ends
        // the connection.
        if (received <= 0) {
            break;
        }
        if (!buffer.Append({chunk.data(), static_cast<size_t>(received)})) {
            log->warn("[VPS] The server sent a line longer than {} bytes - reconnecting.",
                      SignallingLineBuffer::kMaxLineBytes);
            break;
        }
        std::string line;
        bool keep = true;
        while (keep && buffer.NextLine(line)) {
            // Empty lines are skipped. A false from HandleLine leaves the rest of the buffered
            // lines unread and drops the connection.
            keep = line.empty() || HandleLine(line, registered, idInUse);
        }
        if (!keep) {
            break;
        }
    }
    // idInUsePause follows an id_in_use refusal. Every other ending, whether a timeout, an error
    // or a close, waits reconnectPause.
    return idInUse ? settings_.idInUsePause : settings_.reconnectPause;
}

bool SignallingClient::HandleLine(const std::string& line, bool& registered, bool& idInUse) {
    auto log = common::Logger::GetCoreLogger();
    const ServerMessage message = ParseServerLine(line);
    if (const auto* malformed = std::get_if<MalformedServerLine>(&message)) {
        log->warn("[VPS] Refused a line from the server: {} - reconnecting.", malformed->reason);
        return false;
    }
    if (const auto* ack = std::get_if<RegisterAck>(&message)) {
        HandleRegisterAck(*ack, registered);
    } else if (const auto* info = std::get_if<PeerInfo>(&message); info && manager_) {
        hooks_.activity("[*] Received rendezvous introduction for session: " + info->sessionId);
        manager_->OnPeerInfo(*info);
    } else if (const auto* error = std::get_if<ServerError>(&message)) {
        hooks_.activity("[-] Cloud Service: " + error->message);
        // Only id_in_use ends the connection. Any other server error goes to dialFailed, and the
        // connection is kept.
        if (error->message == "id_in_use") {
            log->warn(
                "[VPS] Registration refused: id {} still held by a previous session - retrying "
                "in {}s.",
                deviceId_, settings_.idInUsePause.count() / 1000);
            registered = false;
            idInUse = true;
            return false;
        }
        hooks_.dialFailed(error->message);
    }
    return true;
}

void SignallingClient::HandleRegisterAck(const RegisterAck& ack, bool& registered) {
    // The activity line and relayOnline(true) come only with the first ack of a connection; later
    // acks just send the probe again.
    if (!registered) {
        common::Logger::GetCoreLogger()->info(
            "[VPS] Connected to Cloud Rendezvous Server at {} - Registered ID: {}",
            settings_.server.address, deviceId_);
        hooks_.activity("[+] Connected to Cloud Rendezvous Server (" + settings_.server.address +
                        ") - Online");
        hooks_.relayOnline(true);
    }
    bool valid = false;
    const sockaddr_in probeEndpoint =
        ServerEndpoint(settings_.server, settings_.server.probePort, valid);
    // The probe goes out on each ack that has a non-empty token and a parseable probe address. A
    // send that fails is not noticed here.
    if (manager_ && !ack.token.empty() && valid) {
        manager_->SendDatagram(ComposeUdpProbe(deviceId_, ack.token), probeEndpoint);
    }
    registered = true;
}

void SignallingClient::RequestConnect(const std::string& targetId) {
    if (!settings_.server.address.empty()) {
        // A connection being made (or remade) gets a moment; without a server there is
        // nothing to wait for.
        std::unique_lock lock(socketMutex_);
        // Waits at most requestWait for a socket or a stop, then goes on either way; Send fails if
        // there is still no socket.
        socketChanged_.wait_for(lock, settings_.requestWait,
                                [this] { return socket_ >= 0 || stopping_; });
    }
    // Added before the request is sent, so an introduction that answers it finds the ID already
    // pending.
    pending_.Add(targetId);
    if (Send(ComposeConnectRequestLine(targetId))) {
        hooks_.activity("[*] Sent connection request to Cloud Rendezvous for target " + targetId);
        return;
    }
    pending_.Remove(targetId);
    ReportRendezvousUnavailable(targetId, settings_.server.address, hooks_);
}

void ReportRendezvousUnavailable(const std::string& targetId, const std::string& serverAddress,
                                 const SignallingHooks& hooks) {
    common::Logger::GetCoreLogger()->error(
        "Rendezvous: cannot request introduction to '{}' - no signaling connection to {}.",
        targetId, serverAddress);
    hooks.activity("[!] Cloud rendezvous unavailable - cannot reach server.");
    // requestUnavailable may be unset; the activity line is written in either case.
    if (hooks.requestUnavailable) {
        hooks.requestUnavailable(targetId, serverAddress);
    }
}

}  // namespace velmor
