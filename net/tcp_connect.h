#pragma once

#include <netinet/in.h>

#include <chrono>

#include "base/result.h"

namespace velmor {

// Connects a new TCP socket to `address`, waiting at most `timeout`. The socket comes
// back blocking, with TCP_NODELAY set. The error carries the system's error number;
// a socket that could not be created at all is kAllocationFailed.
common::Result<int> ConnectTcp(const sockaddr_in& address, std::chrono::milliseconds timeout);

}  // namespace velmor
