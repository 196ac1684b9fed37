#include <sys/resource.h>
#include <unistd.h>

#include "platform/thread_priority.h"

namespace velmor::platform {
namespace {

// Nice values of the normal time-sharing scheduler, where 0 is every thread's default.
// Real-time policies are left alone: a busy encoder there could starve the desktop.
int NiceValueFor(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::kInteractive:
            return -10;
        case ThreadPriority::kUserInitiated:
            return -5;
        case ThreadPriority::kUtility:
            break;
    }
    return 5;
}

}  // namespace

bool SetCurrentThreadPriority(ThreadPriority priority) {
    // On Linux a nice value belongs to one thread, named by its thread id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValueFor(priority)) == 0;
}

}  // namespace velmor::platform
