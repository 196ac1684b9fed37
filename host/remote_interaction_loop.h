#pragma once

#include <atomic>

namespace velmor {

// The body of the remote-interaction thread: injects the queued input and carries out
// the queued actions until `running` is cleared. Sees a stop within 50 ms.
void RunRemoteInteractionLoop(std::atomic<bool>& running);

}  // namespace velmor
