/*
 * Runs posted tasks one at a time on one worker thread started by the constructor. Post appends
 * under the mutex and wakes the worker, which pops a task, marks itself busy and runs it with the
 * mutex released. Drain waits on the idle condition for an empty queue and no running task. Stop
 * raises the flag and joins, and the worker exits only once the queue is empty.
 */
#include "platform/serial_queue.h"

#include <pthread.h>

namespace velmor::platform {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
    // worker_ is the last member declared, so the thread starts only after the mutex, both
    // conditions and the task list exist.
    worker_ = std::thread([this] { Run(); });
}

SerialQueue::~SerialQueue() {
    Stop();
}

bool SerialQueue::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void SerialQueue::Drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void SerialQueue::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // A task that stops its own queue skips the join, since a thread cannot join itself; the
    // worker still ends once the queue is empty.
    if (worker_.joinable() && !IsCurrent()) {
        worker_.join();
    }
}

void SerialQueue::Run() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            return;  // stopping, and everything posted has run
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        busy_ = true;
        lock.unlock();
        task();
        lock.lock();
        busy_ = false;
        if (tasks_.empty()) {
            idle_.notify_all();
        }
    }
}

}  // namespace velmor::platform
