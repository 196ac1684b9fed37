#include "platform/clock.h"

#include <time.h>

namespace velmor::platform {
namespace {

const SystemClock& TheSystemClock() {
    static const SystemClock clock;
    return clock;
}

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

const Clock& SteadyClock() {
    return *CurrentClock().load(std::memory_order_acquire);
}

int64_t SteadyNowNs() {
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
