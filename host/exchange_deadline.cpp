#include "host/exchange_deadline.h"

#include <sys/socket.h>

#include <chrono>

#include "foundation/process_state.h"
#include "platform/clock.h"

namespace velmor::sessionauth {
namespace {

// How often the watcher looks at the clock; the steady clock may be a test's manual
// one, so the watcher polls instead of sleeping until the deadline.
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

}  // namespace

SocketDeadline::SocketDeadline(int socket, int64_t limitMs)
    : socket_(socket),
      deadlineMs_(platform::SteadyNowMs() + limitMs),
      watcher_([this] { Watch(); }) {}

SocketDeadline::~SocketDeadline() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

bool SocketDeadline::Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
}

void SocketDeadline::Watch() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kWatchInterval, [this] { return stopped_; })) {
        if (platform::SteadyNowMs() >= deadlineMs_ || !g_appRunning.load()) {
            shutdown(socket_, SHUT_RDWR);
            expired_ = true;
            return;
        }
    }
}

}  // namespace velmor::sessionauth
