#pragma once

#include <chrono>

namespace velmor::platform {

// Reads and throws away whatever the peer still sends on `socket` until the peer closes
// its side, the connection fails, or `deadline` comes. True when the peer closed.
//
// For an end this side chose, once its own sending side is shut: closing a socket that
// still holds unread bytes makes the kernel reset the connection, and a reset throws away
// whatever the peer had not read yet, the last message included.
bool DiscardUntilPeerCloses(int socket, std::chrono::steady_clock::time_point deadline);

}  // namespace velmor::platform
