#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/hang_limit.h"

namespace velmor::test {

// Runs a call that blocks until something wakes it (a wait on a queue, a latch, a
// subscription) on a thread of its own, so that a test can send the wake once the call
// is inside its wait, and then see whether it returned within a bound that a lost wake
// (which leaves the call to its own, longer time-out) fails. A wake sent before the call
// waits tests nothing: the call would find the news on entry.
class BlockedWaiter {
  public:
    explicit BlockedWaiter(std::function<void()> wait);
    // Joins the thread, after the call's own time-out if nothing woke it.
    ~BlockedWaiter();
    BlockedWaiter(const BlockedWaiter&) = delete;
    BlockedWaiter& operator=(const BlockedWaiter&) = delete;

    // Waits until the thread sleeps in the kernel, which the call does only inside its
    // wait: true then, false when `limit` passed first.
    bool Blocked(std::chrono::milliseconds limit = kHangLimit);
    // Waits until the call returned: true then, false when `limit` passed first.
    bool Returned(std::chrono::milliseconds limit);

  private:
    std::atomic<pid_t> threadId_{0};
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

}  // namespace velmor::test
