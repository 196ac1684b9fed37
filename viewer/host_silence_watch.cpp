#include "viewer/host_silence_watch.h"

#include "base/logger.h"
#include "foundation/process_state.h"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

HostSilenceWatch::HostSilenceWatch(ViewerSession& session)
    : session_(session), lastHeard_(Clock::now().time_since_epoch().count()) {
    thread_ = std::thread([this] { Watch(); });
}

HostSilenceWatch::~HostSilenceWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    thread_.join();
}

void HostSilenceWatch::Heard() {
    lastHeard_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void HostSilenceWatch::Watch() {
    const auto limit = session_.hostSilenceLimit;
    std::unique_lock lock(mutex_);
    while (!stopping_ && g_appRunning.load() && session_.running.load()) {
        const Clock::time_point heard{Clock::duration(lastHeard_.load(std::memory_order_relaxed))};
        const Clock::time_point now = Clock::now();
        if (now - heard <= limit) {
            // Woken by the end of the session, or when the silence would pass the limit.
            stopped_.wait_until(lock, heard + limit + std::chrono::milliseconds(1),
                                [this] { return stopping_; });
            continue;
        }
        const auto silentMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - heard);
        common::Logger::GetCoreLogger()->warn(
            "[CLIENT] No traffic from host {} for {} ms - closing the session as lost.",
            session_.target, silentMs.count());
        session_.hostSilent = true;
        session_.Close();
        return;
    }
}

}  // namespace velmor
