/*
 * Runs a callable on a detached POSIX thread, and also raises the open-file soft limit to its hard
 * limit. The callable is moved to the heap and owned by whichever side is current:
 * StartDetachedThread owns it until pthread_create succeeds, then RunBody does.
 */
#include <pthread.h>
#include <sys/resource.h>

#include <memory>

#include "platform/detached_thread.h"

namespace velmor::platform {
namespace {

void* RunBody(void* argument) {
    // Wrapping the pointer in a unique_ptr frees the callable once the body returns.
    const std::unique_ptr<std::function<void()>> body(
        static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    // Because the thread is detached, nobody joins it; its resources go back to the system when
    // RunBody returns.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, RunBody, owned.get()) == 0;
    pthread_attr_destroy(&attributes);
    // When pthread_create fails, the unique_ptr is still owned here and frees the callable on
    // return.
    if (started) {
        (void)owned.release();  // the thread owns it now
    }
    return started;
}

unsigned long RaiseDescriptorLimitToHard() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace velmor::platform
