/*
 * Checks whether an audio server accepts a connection within one second. It drives a private main
 * loop by hand until the context is ready, fails or runs out of time, then disconnects and
 * releases everything it made.
 */
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include "platform/clock.h"
#include "platform/desktop_access.h"

namespace velmor::platform {
namespace {

constexpr int64_t kConnectBudgetNs = 1'000'000'000;

}  // namespace

bool AudioServerReachable() {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "velmor-probe");
    bool ready = false;
    // With PA_CONTEXT_NOAUTOSPAWN the probe only finds a server that is already running; it never
    // starts one.
    if (context != nullptr &&
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const int64_t deadline = SteadyNowNs() + kConnectBudgetNs;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            const int64_t leftNs = deadline - SteadyNowNs();
            // Each poll is capped at the time left, in microseconds (400 ms left gives 400000). A
            // failed or terminated state, a passed deadline or any loop error ends the wait
            // unready.
            if (!PA_CONTEXT_IS_GOOD(state) || leftNs <= 0 ||
                pa_mainloop_prepare(loop, static_cast<int>(leftNs / 1000)) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
                break;
            }
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) {
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return ready;
}

}  // namespace velmor::platform
