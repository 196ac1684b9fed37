/*
 * Turns a socket's peer into the address and label that authorisation and logging use, sorts
 * dotted IPv4 addresses into LAN or WAN, and counts admitted viewers by that class.
 * ClassifyPeerPath and IsLoopbackPeer take the dotted text that PeerAddress gives. ViewerPaths
 * expects each CountIn to be matched by one CountOut with the same class, and it updates the
 * shared flag under its own mutex.
 */
#include "host/peer_path.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/local_addresses.h"

namespace velmor {
namespace {

// The first two octets of a dotted address; false when it is not one.
bool LeadingOctets(std::string_view dotted, int& first, int& second) {
    in_addr parsed{};
    const std::string text(dotted);
    // inet_pton returns 1 only for a full dotted quad, so partial text or IPv6 text fails here.
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return false;
    }
    const uint32_t host = ntohl(parsed.s_addr);
    first = static_cast<int>(host >> 24);
    second = static_cast<int>((host >> 16) & 0xFF);
    return true;
}

}  // namespace

std::string PeerAddress(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // An IPv6 peer or a non-network peer fails this test and yields "", which PeerLabel turns into
    // "unknown".
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return {};
    }
    return DottedIpv4(address.sin_addr);
}

std::string PeerLabel(int socket, bool viaRelay) {
    std::string label = PeerAddress(socket);
    if (label.empty()) {
        label = "unknown";
    }
    if (viaRelay) {
        label += " (via relay)";
    }
    return label;
}

PeerPathClass ClassifyPeerPath(std::string_view dotted) {
    int first = 0, second = 0;
    if (!LeadingOctets(dotted, first, second)) {
        return PeerPathClass::kWan;
    }
    const bool lan = first == 10 || first == 127 ||
                     (first == 172 && second >= 16 && second <= 31) ||
                     (first == 192 && second == 168);
    return lan ? PeerPathClass::kLan : PeerPathClass::kWan;
}

const char* PeerPathName(PeerPathClass path) {
    return path == PeerPathClass::kLan ? "LAN/loopback" : "WAN";
}

bool IsLoopbackPeer(std::string_view dotted, const std::vector<std::string>& ownAddresses) {
    if (dotted.starts_with("127.")) {
        return true;
    }
    for (const std::string& own : ownAddresses) {
        // Empty entries are skipped, so an empty address never matches one of them.
        if (!own.empty() && own == dotted) {
            return true;
        }
    }
    return false;
}

void ViewerPaths::CountIn(PeerPathClass path) {
    std::lock_guard lock(mutex_);
    ++(path == PeerPathClass::kLan ? lan_ : wan_);
    RecomputeLanOnly();
}

void ViewerPaths::CountOut(PeerPathClass path) {
    std::lock_guard lock(mutex_);
    --(path == PeerPathClass::kLan ? lan_ : wan_);
    RecomputeLanOnly();
}

void ViewerPaths::RecomputeLanOnly() {
    lanOnly_ = wan_ == 0 && lan_ > 0;
}

}  // namespace velmor
