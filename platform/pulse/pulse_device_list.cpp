/*
 * Lists audio input devices by running a private PulseAudio main loop. It connects a context,
 * waits until it is ready, then requests server info and the source list together and runs until
 * both are answered, all within one three-second budget. Sources that monitor a sink are kept
 * apart from other inputs. The result is the microphones if there are any, otherwise only the
 * monitor that is the server's default source, and empty on any failure.
 */
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <functional>

#include "platform/audio_streams.h"
#include "platform/clock.h"

namespace velmor::platform {
namespace {

// The whole query (connect, server info, source list) gives up after this.
constexpr int64_t kQueryBudgetNs = 3'000'000'000;

// pending counts the requests not yet answered; each request's callback decrements it once, when
// it finishes.
struct SourceQuery {
    std::vector<AudioDeviceEntry> microphones;
    std::vector<AudioDeviceEntry> monitors;
    std::string defaultSource;
    int pending = 0;
};

// Runs the loop until `done` holds or the budget is spent; every poll is bounded.
bool RunUntil(pa_mainloop* loop, int64_t deadlineNs, const std::function<bool()>& done) {
    // Each poll may block at most the time left, passed in microseconds; for example, 3 s left
    // gives 3,000,000.
    while (!done()) {
        const int64_t leftNs = deadlineNs - SteadyNowNs();
        if (leftNs <= 0)
            return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(leftNs / 1000)) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
            return false;
        }
    }
    return true;
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (info != nullptr && info->default_source_name != nullptr)
        query->defaultSource = info->default_source_name;
    // The count drops even when no info came, so a failed request does not hold the loop until the
    // deadline.
    --query->pending;
}

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    // The list callback runs once per source, then once more with eol nonzero; only that final
    // call counts as the request's answer.
    if (eol != 0) {
        --query->pending;
        return;
    }
    AudioDeviceEntry entry{info->name ? info->name : "",
                           info->description ? info->description : ""};
    // A source whose monitor_of_sink is invalid monitors no sink, so it counts as a microphone.
    if (info->monitor_of_sink == PA_INVALID_INDEX)
        query->microphones.push_back(std::move(entry));
    else
        query->monitors.push_back(std::move(entry));
}

bool QuerySources(pa_mainloop* loop, pa_context* context, SourceQuery& query) {
    const int64_t deadline = SteadyNowNs() + kQueryBudgetNs;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return false;
    const bool ready = RunUntil(loop, deadline, [&] {
        const pa_context_state_t state = pa_context_get_state(context);
        // The wait also stops on a failed or terminated state, so a refused connection returns at
        // once instead of using up the budget.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready || pa_context_get_state(context) != PA_CONTEXT_READY)
        return false;
    // Set before issuing the requests; their callbacks run only during dispatch inside RunUntil.
    query.pending = 2;
    pa_operation* info = pa_context_get_server_info(context, OnServerInfo, &query);
    pa_operation* list = pa_context_get_source_info_list(context, OnSourceInfo, &query);
    const bool answered =
        info && list && RunUntil(loop, deadline, [&] { return query.pending <= 0; });
    if (info)
        pa_operation_unref(info);
    if (list)
        pa_operation_unref(list);
    return answered;
}

}  // namespace

std::vector<AudioDeviceEntry> ListAudioInputDevices() {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr)
        return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Velmor Remote");
    SourceQuery query;
    const bool answered = context != nullptr && QuerySources(loop, context, query);
    // The context is disconnected and released on every path, and the loop is freed after it.
    if (context != nullptr) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    if (!answered)
        return {};
    if (!query.microphones.empty())
        return query.microphones;
    // With no microphones, a monitor is returned only when it is the server's default source.
    for (auto& monitor : query.monitors) {
        if (monitor.id == query.defaultSource)
            return {std::move(monitor)};
    }
    return {};
}

}  // namespace velmor::platform
