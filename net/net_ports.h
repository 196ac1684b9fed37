#pragma once

#include <cstdint>

namespace velmor {

// TCP port of host connections.
inline constexpr uint16_t kStreamPort = 9876;
// UDP port of local-network discovery.
inline constexpr uint16_t kLanDiscoveryPort = 9875;

}  // namespace velmor
