#include "host/exchange_deadline.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "platform/clock.h"
#include "platform/thread_group.h"

namespace velmor::sessionauth {
namespace {

// How often the watcher looks at the clock; the steady clock may be a test's manual
// one, so the watcher looks again and again instead of sleeping until the deadline.
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

}  // namespace

// Shared with the watcher thread, which the deadline object joins when it goes.
struct SocketDeadline::Watch {
    int socket = -1;
    int64_t deadlineMs = 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    bool expired = false;

    void Run() {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, kWatchInterval, [this] { return stopped; })) {
            if (platform::SteadyNowMs() >= deadlineMs || !g_appRunning.load()) {
                shutdown(socket, SHUT_RDWR);
                expired = true;
                return;
            }
        }
    }
};

SocketDeadline::SocketDeadline(int socket, int64_t limitMs, std::atomic<bool>& watcherFailureSaid)
    : watch_(std::make_shared<Watch>()) {
    watch_->socket = socket;
    watch_->deadlineMs = platform::SteadyNowMs() + limitMs;
    watcher_ = platform::TryStartThread([watch = watch_] { watch->Run(); });
    if (watcher_.joinable()) {
        watcherFailureSaid = false;
        return;
    }
    shutdown(socket, SHUT_RDWR);
    watch_->expired = true;
    // Said once per run of failures, not per connection: a flood must not fill the log.
    if (!watcherFailureSaid.exchange(true)) {
        common::Logger::GetCoreLogger()->error(
            "[HOST] No thread could be started to time a connection's opening exchange; "
            "connections are closed until threads are available again.");
    }
}

SocketDeadline::~SocketDeadline() {
    {
        std::lock_guard lock(watch_->mutex);
        watch_->stopped = true;
    }
    watch_->wake.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

bool SocketDeadline::Expired() {
    std::lock_guard lock(watch_->mutex);
    return watch_->expired;
}

}  // namespace velmor::sessionauth
