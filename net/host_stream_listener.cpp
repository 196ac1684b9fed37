#include "net/host_stream_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/logger.h"
#include "foundation/activity_log.h"
#include "foundation/local_addresses.h"
#include "host/host_viewer_connection.h"

namespace velmor {
namespace {

constexpr int kListenBacklog = 8;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

}  // namespace

HostConnectionRunner HostViewerConnectionRunner() {
    return [](int socket, const std::string& tag, bool viaRelay) {
        RunHostViewerConnection(socket, tag.c_str(), viaRelay);
    };
}

HostStreamListener::HostStreamListener(HostConnectionRunner runner, uint16_t port)
    : runner_(std::move(runner)), port_(port) {}

bool HostStreamListener::Start() {
    auto log = common::Logger::GetCoreLogger();
    const int listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0) {
        log->error("[HOST] Failed to create TCP socket for streaming listener");
        return false;
    }
    AllowQuickRebind(listenSocket);
    if (!BindAnyAddress(listenSocket, port_) || listen(listenSocket, kListenBacklog) != 0) {
        ReportPortTaken("TCP stream", port_, errno);
        close(listenSocket);
        return false;
    }
    thread_.Start(listenSocket, [this](int socket) { AcceptLoop(socket); });
    log->info("[HOST] Listening for incoming viewer sessions on port {}", Port());
    AppendLogUtf8("[+] Host listener active on TCP port " + std::to_string(Port()));
    return true;
}

void HostStreamListener::AcceptLoop(int listenSocket) {
    while (thread_.Running()) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        const int socket =
            accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (socket < 0) {
            if (!thread_.Running()) {
                break;
            }
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        const std::string address = DottedIpv4(peer.sin_addr);
        common::Logger::GetCoreLogger()->info("[HOST] Accepted incoming connection from {}",
                                              address);
        AppendLogUtf8("[+] Inbound connection request from " + address);
        std::thread([runner = runner_, socket] {
            runner(socket, "DirectLanHost", false);
            close(socket);
            AppendLogUtf8("[Host] Inbound connection ended.");
        }).detach();
    }
}

}  // namespace velmor
