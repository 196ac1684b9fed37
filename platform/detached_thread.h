#pragma once

#include <functional>

namespace velmor::platform {

// Runs `body` on a new detached thread. False when the system cannot make one (thread
// or memory limit): `body` is then dropped unrun and the caller decides what to give
// up. Unlike std::thread, a refusal never becomes an exception that ends the process.
bool StartDetachedThread(std::function<void()> body);

// Raises this process's soft limit of open descriptors to its hard limit, so that a
// flood of connections meets the limits of our own making first. Returns the soft
// limit in force afterwards; 0 when it cannot be read.
unsigned long RaiseDescriptorLimitToHard();

}  // namespace velmor::platform
