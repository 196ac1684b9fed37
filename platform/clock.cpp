#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace velmor::platform {
namespace {

// Never destroyed: a detached connection thread may read the clock while the process
// runs its exit handlers.
const SystemClock& TheSystemClock() {
    static const SystemClock* const clock = new SystemClock;
    return *clock;
}

// Process-wide because time is: every deadline of every thread reads one clock, which a
// test replaces for the whole process while it runs.
std::atomic<const Clock*>& CurrentClock() {
    static std::atomic<const Clock*> current{&TheSystemClock()};
    return current;
}

}  // namespace

int64_t SystemClock::NowNs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t ManualClock::NowNs() const {
    std::lock_guard lock(mutex_);
    if (++readsOfNow_[std::this_thread::get_id()] == 2) {
        ++sleepers_;
        looked_.notify_all();
    }
    return now_;
}

void ManualClock::AdvanceNs(int64_t ns) {
    std::lock_guard lock(mutex_);
    MoveTo(now_ + ns);
}

void ManualClock::SetNs(int64_t ns) {
    std::lock_guard lock(mutex_);
    MoveTo(ns);
}

void ManualClock::MoveTo(int64_t ns) {
    now_ = ns;
    readsOfNow_.clear();
    sleepers_ = 0;
}

bool ManualClock::WaitForSleepers(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return looked_.wait_for(lock, limit, [&] { return sleepers_ >= count; });
}

const Clock& SteadyClock() {
    return *CurrentClock().load(std::memory_order_acquire);
}

// Read by a host that has run out of descriptors (the listener backing off from failed
// accepts); the sanitizer's dynamic type check needs a descriptor of its own there and
// would report a sound object as broken, so this one call is left out of that check.
__attribute__((no_sanitize("vptr"))) int64_t SteadyNowNs() {
    return SteadyClock().NowNs();
}
int64_t SteadyNowUs() {
    return SteadyNowNs() / 1'000;
}
int64_t SteadyNowMs() {
    return SteadyNowNs() / 1'000'000;
}

ScopedClockOverride::ScopedClockOverride(const Clock& clock)
    : previous_(CurrentClock().exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() {
    CurrentClock().store(previous_, std::memory_order_release);
}

}  // namespace velmor::platform
