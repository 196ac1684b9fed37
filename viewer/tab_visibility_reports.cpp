#include "viewer/tab_visibility_reports.h"

#include <algorithm>
#include <thread>

#include "foundation/process_state.h"
#include "protocol/input_packet.h"

namespace velmor {
namespace {

// How often the loop looks at the run flags between reports.
constexpr std::chrono::milliseconds kPollStep{300};

bool KeepRunning(const ViewerSession& session) {
    return g_appRunning.load() && session.running.load();
}

}  // namespace

void ReportTabVisibilityLoop(std::shared_ptr<ViewerSession> session,
                             std::chrono::milliseconds period) {
    auto lastReport = std::chrono::steady_clock::now();
    while (KeepRunning(*session)) {
        const auto due = lastReport + period;
        const auto now = std::chrono::steady_clock::now();
        if (now < due) {
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(due - now, kPollStep));
            continue;
        }
        lastReport = now;
        if (!session->SocketOpen())
            continue;
        InputPacket report;
        report.msg = static_cast<uint32_t>(InputControlCode::TabVisibility);
        report.wParam = session->tabVisible.load() ? 1 : 0;
        session->SendPacket(report);
    }
}

}  // namespace velmor
