#pragma once

#include <chrono>

namespace velmor::platform {

// About how long a connected TCP peer may answer nothing, to data or to the kernel's
// probes, before the kernel gives up on the connection.
inline constexpr std::chrono::seconds kDeadTcpPeerLimit{15};

// Has the kernel probe the peer of an idle TCP connection and drop the connection,
// failing its reads and writes with ETIMEDOUT, once the peer has answered nothing for
// at most kDeadTcpPeerLimit: a machine switched off or a network gone sends no reset.
// No application message travels. False when the socket refuses (not TCP, closed).
bool GiveUpOnSilentTcpPeer(int socket);

}  // namespace velmor::platform
