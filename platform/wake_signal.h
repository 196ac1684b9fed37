#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace velmor::platform {

// Something other threads announce (an acknowledgement came, a picture was posted): a
// waiter sleeps until its own test holds, at most until a deadline. The test reads
// state the announcer changed before calling Notify (atomics, or state under the
// announcer's own lock that is never held while notifying).
class WakeSignal {
  public:
    void Notify() {
        // Taking the mutex orders the change before any waiter's next test.
        { const std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }

    // A deadline the engine measures on the process clock (a test's manual clock moves
    // it). True when `done()` held, false when the deadline came first.
    template <typename Done>
    bool WaitUntil(int64_t deadlineNs, Done done) const {
        std::unique_lock lock(mutex_);
        return SteadyClock().WaitUntil(lock, wake_, deadlineNs, done);
    }
    // A pause of real time, as a sleep was, that the event cuts short. True when
    // `done()` held, false when the time was up first.
    template <typename Done>
    bool WaitFor(std::chrono::nanoseconds limit, Done done) const {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, done);
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
};

// A run flag whose waits end as soon as it is cleared: a loop that pauses between rounds
// pauses with WaitFor and so stops at once instead of at the end of its pause. Reads and
// writes like an atomic bool.
class RunFlag {
  public:
    explicit RunFlag(bool running = false) : running_(running) {}
    RunFlag(const RunFlag&) = delete;
    RunFlag& operator=(const RunFlag&) = delete;

    bool load() const { return running_.load(); }
    operator bool() const { return load(); }
    void store(bool running) {
        running_.store(running);
        if (!running)
            stopped_.Notify();
    }
    RunFlag& operator=(bool running) {
        store(running);
        return *this;
    }
    // For the waits that take a plain flag (a latch's wait also wakes on its own).
    const std::atomic<bool>& Flag() const { return running_; }

    // Waits `limit` of real time or until the flag is cleared; true while it is still set.
    bool WaitFor(std::chrono::nanoseconds limit) const {
        stopped_.WaitFor(limit, [this] { return !running_.load(); });
        return running_.load();
    }

  private:
    std::atomic<bool> running_;
    WakeSignal stopped_;
};

}  // namespace velmor::platform
