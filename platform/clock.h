#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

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
//
// Code that waits for time to pass looks at the clock between short real waits. A test
// that moves this clock must first know such a waiter has read its starting time, and
// a test that checks nothing happened must know the waiter has looked at the new time;
// WaitForSleepers tells it both, so no test orders threads by sleeping.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(int64_t startNs = 1'000'000'000) : now_(startNs) {}
    int64_t NowNs() const override;
    void AdvanceNs(int64_t ns);
    void AdvanceMs(int64_t ms) { AdvanceNs(ms * 1'000'000); }
    void SetNs(int64_t ns);

    // Waits, at most `limit` of real time, until `count` threads sleep on this clock: each
    // has read the present time twice, so it acted on its first look and came back for
    // another. Moving the clock wakes them all, and they count again once they have looked
    // twice at the new time. False when the limit passed first.
    bool WaitForSleepers(size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  private:
    void MoveTo(int64_t ns);

    mutable std::mutex mutex_;
    mutable std::condition_variable looked_;
    int64_t now_;
    // How often each thread has read the present time, and how many have read it twice.
    mutable std::unordered_map<std::thread::id, int> readsOfNow_;
    mutable size_t sleepers_ = 0;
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
