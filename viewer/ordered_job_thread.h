#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmor {

// Jobs that run one at a time, in the order they were submitted, on a thread of their
// own. At most `capacity` jobs wait; a submission waits for room, bounded.
//
// Threads: Submit and WaitUntilDone from any thread; the jobs on the object's thread,
// which is stopped and joined with the object (jobs not started by then are dropped).
class OrderedJobThread {
  public:
    explicit OrderedJobThread(size_t capacity);
    ~OrderedJobThread();
    OrderedJobThread(const OrderedJobThread&) = delete;
    OrderedJobThread& operator=(const OrderedJobThread&) = delete;

    // False, with the job dropped, when no room came within `maxWait`.
    bool Submit(std::function<void()> job, std::chrono::milliseconds maxWait);
    // Waits up to `maxWait` until every job submitted so far has run; true when they had.
    bool WaitUntilDone(std::chrono::milliseconds maxWait);
    // Whether jobs wait to run: from a job, whether another follows it.
    bool HasWaiting() const;

  private:
    void Serve(const std::stop_token& stop);

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any work_;
    std::condition_variable room_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    std::jthread thread_;
};

}  // namespace velmor
