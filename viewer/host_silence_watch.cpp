#include "viewer/host_silence_watch.h"

#include <algorithm>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "platform/clock.h"
#include "platform/socket_backlog.h"

namespace velmor {
namespace {

// How often the watch looks, so that it sees this process's own stalls.
constexpr int64_t kLookIntervalNs = 1'000'000'000;
// Waking later than planned by more than this, the watch takes it that this process did
// not run (a stopped or frozen machine), not that the host was silent.
constexpr int64_t kStallNs = 2'000'000'000;

}  // namespace

HostSilenceWatch::HostSilenceWatch(ViewerSession& session)
    : session_(session), lastHeard_(platform::SteadyNowNs()) {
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
    lastHeard_.store(platform::SteadyNowNs(), std::memory_order_relaxed);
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
    const int64_t limitNs = std::chrono::nanoseconds(session_.hostSilenceLimit).count();
    const platform::Clock& clock = platform::SteadyClock();
    std::unique_lock lock(mutex_);
    int64_t plannedNs = clock.NowNs();
    while (!stopping_ && g_appRunning.load() && session_.running.load()) {
        if (suspended_) {
            woken_.wait(lock, [this] { return stopping_ || !suspended_; });
            plannedNs = clock.NowNs();
            continue;
        }
        const int64_t now = clock.NowNs();
        if (now - plannedNs > kStallNs) {
            // Nothing here ran, the receive loop included: what the host sent meanwhile
            // waits unread, and the silence is this computer's own.
            const int64_t stallMs = (now - plannedNs) / 1'000'000;
            common::Logger::GetCoreLogger()->warn(
                "[CLIENT] This computer did not run for {} ms - not counted as the host's "
                "silence.",
                stallMs);
            session_.ownStallMs = std::max(session_.ownStallMs.load(), stallMs);
            if (now - plannedNs >= limitNs)
                session_.longStallsMs += stallMs;
            lastHeard_.store(now, std::memory_order_relaxed);
        }
        if (now - lastHeard_.load(std::memory_order_relaxed) > limitNs &&
            platform::UnreadSocketBytes(session_.socket.load()).value_or(0) > 0) {
            // The host spoke and the receive loop, busy with what came before (a large
            // picture on a short CPU), has not read it yet: the silence is this end's.
            lastHeard_.store(now, std::memory_order_relaxed);
        }
        const int64_t heard = lastHeard_.load(std::memory_order_relaxed);
        if (now - heard <= limitNs) {
            // Woken by the end of the session, a suspension, or at the next look.
            plannedNs = std::min(heard + limitNs + 1'000'000, now + kLookIntervalNs);
            clock.WaitUntil(lock, woken_, plannedNs, [this] { return stopping_ || suspended_; });
            continue;
        }
        common::Logger::GetCoreLogger()->warn(
            "[CLIENT] No traffic from host {} for {} ms - closing the session as lost.",
            session_.target, (now - heard) / 1'000'000);
        session_.hostSilent = true;
        session_.Close();
        return;
    }
}

}  // namespace velmor
