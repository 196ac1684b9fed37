/*
 * Answers discovery requests that name this machine's device ID. Start opens and binds a UDP
 * socket and hands it to the socket thread. That thread runs ReceiveLoop until Stop, replying to
 * each matching request.
 */
#include "net/discovery_responder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

#include "base/logger.h"
#include "net/discovery_datagrams.h"

namespace velmor {

DiscoveryResponder::DiscoveryResponder(std::string deviceId, ActivityJournal& activity,
                                       uint16_t port)
    : deviceId_(std::move(deviceId)), activity_(activity), port_(port) {}

bool DiscoveryResponder::Start() {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    AllowBroadcast(socket);
    if (!BindAnyAddress(socket, port_)) {
        // The socket is closed only after the report, so close cannot change the errno passed in.
        ReportPortTaken(activity_, "UDP discovery", port_, errno);
        close(socket);
        return false;
    }
    thread_.Start(socket, [this](int s) { ReceiveLoop(s); });
    common::Logger::GetCoreLogger()->info("[HOST] Discovery responder active on UDP port {}",
                                          Port());
    return true;
}

void DiscoveryResponder::ReceiveLoop(int socket) {
    // The offer never changes, so it is built once per loop rather than once per request.
    const std::string offer = DiscoveryOfferFor(deviceId_);
    std::array<char, 512> buffer{};
    while (thread_.Running()) {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof(sender);
        // Reads at most 511 bytes. The span below covers only the bytes received, so the check
        // never looks past them. Errors and empty datagrams are skipped.
        const ssize_t received = recvfrom(socket, buffer.data(), buffer.size() - 1, 0,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received <= 0) {
            continue;
        }
        const std::span<const char> datagram(buffer.data(), static_cast<size_t>(received));
        if (IsDiscoveryRequestFor(datagram, deviceId_)) {
            // The reply goes to the address and port the request came from. A failed send is
            // neither checked nor retried.
            sendto(socket, offer.data(), offer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                   senderLength);
        }
    }
}

}  // namespace velmor
