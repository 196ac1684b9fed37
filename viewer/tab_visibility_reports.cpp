/*
 * Sends the tab-visibility control to the host once per period. Between reports it sleeps in steps
 * of at most kPollStep so the session and process run flags are checked, and the stop token cuts
 * any wait short.
 */
#include "viewer/tab_visibility_reports.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "foundation/process_state.h"
#include "protocol/input_packet.h"

namespace velmor {
namespace {

// How often the loop looks at the run flags between reports: they announce nothing.
// The owner's stop request ends the wait at once.
constexpr std::chrono::milliseconds kPollStep{300};

bool KeepRunning(const ViewerSession& session) {
    return g_appRunning.load() && session.running.load();
}

}  // namespace

void ReportTabVisibilityLoop(std::stop_token stop, std::shared_ptr<ViewerSession> session,
                             std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    auto lastReport = std::chrono::steady_clock::now();
    while (!stop.stop_requested() && KeepRunning(*session)) {
        const auto due = lastReport + period;
        const auto now = std::chrono::steady_clock::now();
        if (now < due) {
            // The predicate is always false, so only the timeout or a stop request ends the wait;
            // nothing ever notifies wake.
            wake.wait_for(lock, stop,
                          std::min<std::chrono::steady_clock::duration>(due - now, kPollStep),
                          [] { return false; });
            continue;
        }
        // The due time moves on even when the socket is closed, so a closed socket skips that
        // report instead of retrying at once.
        lastReport = now;
        if (!session->SocketOpen())
            continue;
        InputPacket report;
        report.msg = static_cast<uint32_t>(InputControlCode::TabVisibility);
        report.value = session->tabVisible.load() ? 1 : 0;
        session->SendPacket(report);
    }
}

}  // namespace velmor
