/*
 * Runs submitted jobs one by one on a jthread. Submit waits on room_ for a free slot. Serve pops
 * the front job and runs it without holding the lock. done_ wakes WaitUntilDone once the queue is
 * empty and no job is running.
 */
#include "viewer/ordered_job_thread.h"

namespace velmor {

OrderedJobThread::OrderedJobThread(size_t capacity)
    : capacity_(capacity), thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

OrderedJobThread::~OrderedJobThread() {
    thread_.request_stop();
    thread_.join();
}

bool OrderedJobThread::Submit(std::function<void()> job, std::chrono::milliseconds maxWait) {
    std::unique_lock lock(mutex_);
    if (!room_.wait_for(lock, maxWait, [this] { return jobs_.size() < capacity_; })) {
        return false;
    }
    jobs_.push_back(std::move(job));
    lock.unlock();
    work_.notify_one();
    return true;
}

bool OrderedJobThread::WaitUntilDone(std::chrono::milliseconds maxWait) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, maxWait, [this] { return jobs_.empty() && !running_; });
}

bool OrderedJobThread::HasWaiting() const {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
}

void OrderedJobThread::Serve(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    // The stop-token wait returns false on a stop request, which ends the loop and leaves any
    // queued jobs unrun.
    while (work_.wait(lock, stop, [this] { return !jobs_.empty(); }) && !stop.stop_requested()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();
        // Popping a job freed a slot, so one blocked Submit may go ahead while the job runs.
        room_.notify_one();
        job();
        lock.lock();
        running_ = false;
        if (jobs_.empty()) {
            done_.notify_all();
        }
    }
}

}  // namespace velmor
