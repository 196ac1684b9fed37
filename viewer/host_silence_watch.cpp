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
    woken_.notify_all();
    thread_.join();
}

void HostSilenceWatch::Heard() {
    lastHeard_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void HostSilenceWatch::Suspend(bool suspended) {
    {
        std::lock_guard lock(mutex_);
        if (suspended_ && !suspended)
            Heard();
        suspended_ = suspended;
    }
    woken_.notify_all();
}

void HostSilenceWatch::Watch() {
    const auto limit = session_.hostSilenceLimit;
    std::unique_lock lock(mutex_);
    while (!stopping_ && g_appRunning.load() && session_.running.load()) {
        if (suspended_) {
            woken_.wait(lock, [this] { return stopping_ || !suspended_; });
            continue;
        }
        const Clock::time_point heard{Clock::duration(lastHeard_.load(std::memory_order_relaxed))};
        const Clock::time_point now = Clock::now();
        if (now - heard <= limit) {
            // Woken by the end of the session, a suspension, or when the silence would pass
            // the limit.
            woken_.wait_until(lock, heard + limit + std::chrono::milliseconds(1),
                              [this] { return stopping_ || suspended_; });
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
