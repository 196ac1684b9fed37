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

    // Waits on `wake` until `done()` holds or this clock reads `deadlineNs`, and says
    // whether `done()` held. `lock` holds the mutex that guards what `done` reads, and
    // whoever changes that notifies `wake` after taking the mutex, so no change is missed.
    template <typename Lock, typename Wake, typename Done>
    bool WaitUntil(Lock& lock, Wake& wake, int64_t deadlineNs, Done done) const {
        while (!done()) {
            const int64_t now = NowNs();
            if (now >= deadlineNs)
                return false;
            wake.wait_for(lock, RealWaitBeforeLookingAgain(deadlineNs - now));
        }
        return true;
    }

  protected:
    // How long a waiter lets real time pass, with `remainingNs` of this clock to go,
    // before it reads this clock again.
    virtual std::chrono::nanoseconds RealWaitBeforeLookingAgain(int64_t remainingNs) const = 0;
};

// The operating system's monotonic clock.
class SystemClock final : public Clock {
  public:
    int64_t NowNs() const override;

  protected:
    std::chrono::nanoseconds RealWaitBeforeLookingAgain(int64_t remainingNs) const override {
        return std::chrono::nanoseconds(remainingNs);
    }
};

// A clock that only moves when told to. Safe to read from any thread.
//
// Code that waits for time to pass (WaitUntil) looks at the clock between short real
// waits, so moving this clock ends such a wait within one of them. A test that moves
// this clock must first know such a waiter has read its starting time, and a test that
// checks nothing happened must know the waiter has looked at the new time;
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

  protected:
    std::chrono::nanoseconds RealWaitBeforeLookingAgain(int64_t) const override {
        return std::chrono::milliseconds(1);
    }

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
