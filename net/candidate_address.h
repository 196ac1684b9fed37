#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor {

// The address of a peer's candidate when it may be dialled: dotted IPv4 text that
// parses, and not the all-zero address, loopback, multicast or reserved, the limited
// broadcast, nor one of `ownAddresses` (this machine's). Dialling any of those would
// reach this machine or nobody, never the peer.
std::optional<in_addr> DiallableCandidateAddress(const std::string& ip,
                                                 const std::vector<std::string>& ownAddresses);

}  // namespace velmor
