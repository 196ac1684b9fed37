#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/hang_limit.h"

namespace velmor::test {

// Guards what a test's callbacks record from the threads that call them. Note changes
// the record under the lock and wakes the waiters; WaitUntil waits, at most `limit`,
// until `done` holds under the lock; readers hold Lock() while they look.
class ObservedChanges {
  public:
    template <typename Change>
    void Note(Change change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    template <typename Done>
    bool WaitUntil(Done done, std::chrono::milliseconds limit = kHangLimit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }

    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace velmor::test
