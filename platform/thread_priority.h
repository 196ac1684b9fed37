#pragma once

namespace velmor::platform {

// Scheduling classes for threads, from the most to the least urgent.
enum class ThreadPriority {
    kInteractive,    // work a user is watching right now (encoding the live screen)
    kUserInitiated,  // work a user asked for and waits on
    kUtility,        // long-running work that may yield to the above
};

// Gives the calling thread (only it) the priority's scheduling weight. Returns false
// when the system refuses, as it does when an unprivileged process asks for more than
// its normal weight.
bool SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace velmor::platform
