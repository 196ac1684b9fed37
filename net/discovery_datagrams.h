#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmor {

// Local-network discovery datagrams: plain ASCII, no terminator, no length field.
// A request is "DISCOVER:" and the wanted device ID; the answer is "OFFER:" and the
// answering machine's own ID. Both are judged on the text before the first zero byte.

std::string DiscoveryRequestFor(std::string_view deviceId);
std::string DiscoveryOfferFor(std::string_view deviceId);

// True when the datagram asks for exactly `myDeviceId`.
bool IsDiscoveryRequestFor(std::span<const char> datagram, std::string_view myDeviceId);

// True when the datagram is an offer from the machine with `wantedDeviceId`. An offer
// naming any other ID is refused: whoever answers first would otherwise receive the
// viewer's connection and its password.
bool IsDiscoveryOfferFrom(std::span<const char> datagram, std::string_view wantedDeviceId);

}  // namespace velmor
