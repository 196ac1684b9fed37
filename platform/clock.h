#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::platform {

// The steady clock every time-out, pacing rule and time window reads. Tests replace
// it with a ManualClock so time-based behaviour can be checked without sleeping.
class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds; never goes backwards.
    virtual int64_t NowNs() const = 0;
};

// The operating system's monotonic clock.
class SystemClock final : public Clock {
  public:
    int64_t NowNs() const override;
};

// A clock that only moves when told to. Safe to read from any thread.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(int64_t startNs = 1'000'000'000) : now_(startNs) {}
    int64_t NowNs() const override { return now_.load(std::memory_order_acquire); }
    void AdvanceNs(int64_t ns) { now_.fetch_add(ns, std::memory_order_acq_rel); }
    void AdvanceMs(int64_t ms) { AdvanceNs(ms * 1'000'000); }
    void SetNs(int64_t ns) { now_.store(ns, std::memory_order_release); }

  private:
    std::atomic<int64_t> now_;
};

// The process-wide clock: the system clock unless a test installed another one.
const Clock& SteadyClock();
int64_t SteadyNowNs();
int64_t SteadyNowUs();
int64_t SteadyNowMs();

// Installs `clock` as the process-wide clock for the guard's lifetime. `clock` must
// outlive the guard; guards nest and restore the previous clock when destroyed.
class ScopedClockOverride {
  public:
    explicit ScopedClockOverride(const Clock& clock);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

  private:
    const Clock* previous_;
};

}  // namespace velmor::platform
