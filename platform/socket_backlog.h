#pragma once

#include <cstddef>
#include <optional>

namespace velmor::platform {

// Bytes written to a TCP socket that the kernel has not sent yet (the peer's window is
// closed because it reads slowly); bytes sent but not yet acknowledged do not count.
// Empty when the socket cannot say (not TCP, closed).
std::optional<size_t> UnsentSocketBytes(int socket);

// Bytes the kernel received on a socket that the process has not read yet. Empty when
// the socket cannot say (closed).
std::optional<size_t> UnreadSocketBytes(int socket);

}  // namespace velmor::platform
