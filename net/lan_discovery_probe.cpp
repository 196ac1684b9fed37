/*
 * Finds a device on the local network by its ID. FindOnLocalNetwork broadcasts a discovery request
 * to the limited broadcast address and to a guessed subnet broadcast. It then polls until an offer
 * naming that ID arrives or settings.discoveryWait runs out, and returns the sender's dotted
 * address, or nothing.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <span>

#include "foundation/local_addresses.h"
#include "net/dialler.h"
#include "net/discovery_datagrams.h"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;

void SendTo(int socket, const std::string& datagram, const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // A host that inet_pton cannot read as dotted IPv4 is skipped without a send or an error.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) {
        sendto(socket, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
}

// The local subnet's broadcast address as the dialler guesses it: the primary address
// with its last part replaced by 255.
std::optional<std::string> SubnetBroadcast(const std::string& lanIp) {
    const size_t lastDot = lanIp.rfind('.');
    if (lastDot == std::string::npos) {
        return std::nullopt;
    }
    return lanIp.substr(0, lastDot) + ".255";
}

}  // namespace

std::optional<std::string> FindOnLocalNetwork(const std::string& digits,
                                              const DialSettings& settings) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return std::nullopt;
    }
    const int on = 1;
    // Sending to a broadcast address needs SO_BROADCAST. The result of setsockopt is not checked.
    setsockopt(probe, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    const std::string request = DiscoveryRequestFor(digits);
    SendTo(probe, request, "255.255.255.255", settings.discoveryPort);
    if (const auto subnet = SubnetBroadcast(settings.ownAddress)) {
        SendTo(probe, request, *subnet, settings.discoveryPort);
    }

    // Offers from other devices are passed over until the wanted one answers or the
    // wait runs out.
    std::optional<std::string> found;
    const auto deadline = Clock::now() + settings.discoveryWait;
    std::array<char, 256> buffer{};
    while (!found) {
        // The remaining time is recomputed each round. Offers from other devices therefore never
        // stretch the total wait past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watch{probe, POLLIN, 0};
        if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        sockaddr_in sender{};
        socklen_t senderLength = sizeof(sender);
        // MSG_DONTWAIT means that if poll reports data but none can be read, the call returns at
        // once. It does not block past the deadline.
        const ssize_t received = recvfrom(probe, buffer.data(), buffer.size() - 1, MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received > 0 &&
            IsDiscoveryOfferFrom(
                std::span<const char>(buffer.data(), static_cast<size_t>(received)), digits)) {
            // The result is the offer's source address, never anything taken from its text.
            found = DottedIpv4(sender.sin_addr);
        }
    }
    close(probe);
    return found;
}

}  // namespace velmor
