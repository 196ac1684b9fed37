/*
 * Accepts a peer's IPv4 candidate for dialling only after it parses and lies outside ranges that
 * lead back to this machine or nowhere.
 */
#include "net/candidate_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace velmor {

std::optional<in_addr> DiallableCandidateAddress(const std::string& ip,
                                                 const std::vector<std::string>& ownAddresses) {
    in_addr address{};
    if (inet_pton(AF_INET, ip.c_str(), &address) != 1) {
        return std::nullopt;
    }
    const uint32_t host = ntohl(address.s_addr);
    const bool unusable = host == INADDR_ANY || (host >> 24) == 127 ||
                          (host >> 28) >= 0xE;  // multicast, reserved and the broadcast
    if (unusable || std::ranges::find(ownAddresses, ip) != ownAddresses.end()) {
        return std::nullopt;
    }
    return address;
}

}  // namespace velmor
