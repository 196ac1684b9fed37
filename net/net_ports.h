#pragma once

#include <cstdint>

namespace velmor {

// TCP port of host connections.
inline constexpr uint16_t kStreamPort = 9876;
// UDP port of local-network discovery.
inline constexpr uint16_t kLanDiscoveryPort = 9875;
// The rendezvous server's ports: TCP signalling, the UDP probe and the TCP relay.
inline constexpr uint16_t kSignallingPort = 9878;
inline constexpr uint16_t kUdpProbePort = 9879;
inline constexpr uint16_t kRelayTcpPort = 9880;

}  // namespace velmor
